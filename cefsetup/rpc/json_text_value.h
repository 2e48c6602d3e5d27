#pragma once
// JSON text (UTF-16, as the host passes it) to and from CEF values, through the engine's strict
// JSON parser and its writer with default options. Failures throw std::invalid_argument with
// "Failed to deserialize CEF value" / "Failed to serialize CEF value". Callable from any thread.

#include <string>
#include <string_view>

#include "cef/engine/cef_values.h"

namespace cefsetup::rpc {

CefRefPtr<CefValue> JsonTextToCefValue(std::u16string_view json);
// A value the writer rejects (binary, NaN, infinity) throws.
std::u16string CefValueToJsonText(const CefRefPtr<CefValue>& value);
std::u16string CefListToJsonText(const CefRefPtr<CefListValue>& list);

}  // namespace cefsetup::rpc
