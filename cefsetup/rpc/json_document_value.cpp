/*
 * Converts between CEF values and JSON documents by mutual recursion: the two value functions
 * switch on the type and hand containers to the dictionary and list helpers, which call back for
 * each item, so the stack grows with the nesting. The directions do not mirror each other: an int
 * leaves as an integer but a document integer comes back as a double, and binary leaves as null
 * but is refused on the way in.
 */
#include "cefsetup/rpc/json_document_value.h"

#include <cstdint>
#include <string>

namespace cefsetup::rpc {

nlohmann::json CefValueToJson(const CefRefPtr<CefValue>& value) {
  switch (value->GetType()) {
    case VTYPE_BOOL: return value->GetBool();
    case VTYPE_INT: return std::int64_t{value->GetInt()};
    case VTYPE_DOUBLE: return value->GetDouble();
    case VTYPE_STRING: return value->GetString().ToString();
    case VTYPE_DICTIONARY: return CefDictionaryToJson(value->GetDictionary());
    case VTYPE_LIST: return CefListToJson(value->GetList());
    // These leave the switch for the null below instead of being skipped, so list positions and
    // dictionary keys are kept.
    case VTYPE_INVALID:
    case VTYPE_NULL:
    case VTYPE_BINARY: break;
  }
  return nullptr;
}

nlohmann::json::object_t CefDictionaryToJson(const CefRefPtr<CefDictionaryValue>& dictionary) {
  nlohmann::json::object_t object;
  CefDictionaryValue::KeyList keys;
  dictionary->GetKeys(keys);
  for (const CefString& key : keys) object.emplace(key.ToString(), CefValueToJson(dictionary->GetValue(key)));
  return object;
}

nlohmann::json::array_t CefListToJson(const CefRefPtr<CefListValue>& list) {
  nlohmann::json::array_t array;
  array.reserve(list->GetSize());
  for (std::size_t i = 0; i < list->GetSize(); ++i) array.push_back(CefValueToJson(list->GetValue(i)));
  return array;
}

CefRefPtr<CefValue> JsonToCefValue(const nlohmann::ordered_json& json) {
  using Type = nlohmann::ordered_json::value_t;
  CefRefPtr<CefValue> value = CefValue::Create();
  switch (json.type()) {
    // A newly created value already stands for null, so no setter is called.
    case Type::null: return value;
    case Type::object: value->SetDictionary(JsonToCefDictionary(json.get_ref<const nlohmann::ordered_json::object_t&>())); return value;
    case Type::array: value->SetList(JsonToCefList(json.get_ref<const nlohmann::ordered_json::array_t&>())); return value;
    case Type::string: value->SetString(CefString(json.get_ref<const std::string&>())); return value;
    case Type::boolean: value->SetBool(json.get<bool>()); return value;
    // An integer keeps its value as a double; CEF ints are 32 bits and would wrap.
    case Type::number_integer:
    // For example, 3000000000 exceeds the 32-bit maximum 2147483647 and becomes 3000000000.0. A
    // small 5 becomes 5.0 as well, so code reading the result must not look for VTYPE_INT.
    case Type::number_unsigned:
    case Type::number_float: value->SetDouble(json.get<double>()); return value;
    case Type::binary:
    case Type::discarded: break;
  }
  // One such value at any depth fails the whole conversion, as nothing here catches the error; the
  // containers built so far are released by their CefRefPtr.
  throw nlohmann::ordered_json::type_error::create(
      302, std::string("type must be a JSON document value, but is ") + json.type_name(), &json);
}

CefRefPtr<CefDictionaryValue> JsonToCefDictionary(const nlohmann::ordered_json::object_t& object) {
  CefRefPtr<CefDictionaryValue> dictionary = CefDictionaryValue::Create();
  for (const auto& [name, item] : object) dictionary->SetValue(CefString(name), JsonToCefValue(item));
  return dictionary;
}

CefRefPtr<CefListValue> JsonToCefList(const nlohmann::ordered_json::array_t& array) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  // Sizing first gives each SetValue below an existing slot to fill; an empty array gives an empty
  // list.
  list->SetSize(array.size());
  for (std::size_t i = 0; i < array.size(); ++i) list->SetValue(i, JsonToCefValue(array[i]));
  return list;
}

}  // namespace cefsetup::rpc
