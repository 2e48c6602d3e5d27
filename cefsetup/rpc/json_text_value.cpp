/*
 * Runs JSON text and CEF values through the engine's parser and writer, turning their null or
 * empty result into an exception.
 */
#include "cefsetup/rpc/json_text_value.h"

#include <stdexcept>

namespace cefsetup::rpc {

CefRefPtr<CefValue> JsonTextToCefValue(std::u16string_view json) {
  CefRefPtr<CefValue> value = CefParseJSON(CefString(json), JSON_PARSER_RFC);
  if (!value) throw std::invalid_argument("Failed to deserialize CEF value");
  return value;
}

std::u16string CefValueToJsonText(const CefRefPtr<CefValue>& value) {
  const CefString text = CefWriteJSON(value, JSON_WRITER_DEFAULT);
  // Even an empty string value is written as two quotes, so empty text can only mean that the
  // writer failed.
  if (text.empty()) throw std::invalid_argument("Failed to serialize CEF value");
  return text.ToString16();
}

std::u16string CefListToJsonText(const CefRefPtr<CefListValue>& list) {
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetList(list);
  return CefValueToJsonText(value);
}

}  // namespace cefsetup::rpc
