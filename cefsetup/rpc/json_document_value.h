#pragma once
// CEF values to and from JSON documents, deeply.
//
// CEF to document gives objects in the map shape (nlohmann::json, keyed by name): null, invalid
// and binary values (tagged ones included) become null, an int becomes a 64-bit integer.
// Document to CEF takes objects in the pair shape (nlohmann::ordered_json, names in their order;
// a later duplicate name replaces an earlier one). Every document number becomes a double: an
// integer becomes the double of its own value, exact up to 2^53. A value the document model does
// not have (binary, discarded) raises the library's type_error. Strings are UTF-8 in documents.
// Pure functions, callable from any thread.

#include <nlohmann/json.hpp>

#include "cef/engine/cef_values.h"

namespace cefsetup::rpc {

nlohmann::json CefValueToJson(const CefRefPtr<CefValue>& value);
nlohmann::json::object_t CefDictionaryToJson(const CefRefPtr<CefDictionaryValue>& dictionary);
nlohmann::json::array_t CefListToJson(const CefRefPtr<CefListValue>& list);

CefRefPtr<CefValue> JsonToCefValue(const nlohmann::ordered_json& json);
CefRefPtr<CefDictionaryValue> JsonToCefDictionary(const nlohmann::ordered_json::object_t& object);
CefRefPtr<CefListValue> JsonToCefList(const nlohmann::ordered_json::array_t& array);

}  // namespace cefsetup::rpc
