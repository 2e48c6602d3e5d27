#pragma once
// The text form of a process message between the browser and the page-side script:
// {"name": text, "args": [value...]}, each value {"t": its value type number, "v": its content}
// (binary content in Base64, non-finite doubles as the texts "NaN", "Infinity", "-Infinity").

#include "cef/engine/cef_browser.h"

namespace cefengine {

std::u16string ProcessMessageToJson(CefRefPtr<CefProcessMessage> message);
// Null when the text is not a well-formed message.
CefRefPtr<CefProcessMessage> ProcessMessageFromJson(const std::u16string& json);

}  // namespace cefengine
