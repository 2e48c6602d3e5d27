/*
 * Converts process messages to JSON text and back, and defines how a message is created and
 * copied. Each argument passes through Encode on the way out and Decode on the way in, both of
 * which recurse through lists and dictionaries. Every value carries its type number, since plain
 * JSON cannot tell an int from a double or binary data from a string. Decode signals bad input by
 * throwing, and ProcessMessageFromJson turns that into a null result.
 */
#include "cef/engine/process_message_json.h"

#include <cmath>
#include <limits>

#include <QByteArray>
#include <boost/log/trivial.hpp>
#include <nlohmann/json.hpp>

CefRefPtr<CefProcessMessage> CefProcessMessage::Create(const CefString& name) {
  CefRefPtr<CefProcessMessage> message = new CefProcessMessage();
  message->name_ = name;
  return message;
}

// The argument list is duplicated through its own Copy rather than shared with the original.
CefRefPtr<CefProcessMessage> CefProcessMessage::Copy() const {
  CefRefPtr<CefProcessMessage> copy = Create(name_);
  copy->arguments_ = arguments_->Copy();
  return copy;
}

namespace cefengine {
namespace {

using Json = nlohmann::json;

// Writes an object with the type number under "t" and the content under "v"; null and invalid
// values have no "v". The value must not be null, as it is dereferenced at once.
Json Encode(const CefRefPtr<CefValue>& v) {
  Json out{{"t", static_cast<int>(v->GetType())}};
  switch (v->GetType()) {
    case VTYPE_INVALID:
    case VTYPE_NULL: break;
    case VTYPE_BOOL: out["v"] = v->GetBool(); break;
    case VTYPE_INT: out["v"] = v->GetInt(); break;
    case VTYPE_DOUBLE: {
      const double d = v->GetDouble();
      // JSON has no number for these, and the library would write null; Decode knows the three
      // strings.
      if (std::isnan(d)) out["v"] = "NaN";
      else if (std::isinf(d)) out["v"] = d > 0 ? "Infinity" : "-Infinity";
      else out["v"] = d;
      break;
    }
    case VTYPE_STRING: out["v"] = v->GetString().ToString(); break;
    case VTYPE_BINARY: {
      const auto& bytes = v->GetBinary()->bytes();
      // JSON strings must be valid Unicode, which raw bytes need not be: bytes 1, 2, 3 travel as
      // "AQID".
      out["v"] = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
      break;
    }
    case VTYPE_DICTIONARY: {
      Json items = Json::object();
      const auto dict = v->GetDictionary();
      CefDictionaryValue::KeyList keys;
      dict->GetKeys(keys);
      for (const auto& key : keys) items[key.ToString()] = Encode(dict->GetValue(key));
      out["v"] = std::move(items);
      break;
    }
    case VTYPE_LIST: {
      Json items = Json::array();
      const auto list = v->GetList();
      for (std::size_t i = 0; i < list->GetSize(); ++i) items.push_back(Encode(list->GetValue(i)));
      out["v"] = std::move(items);
      break;
    }
  }
  return out;
}

// Throws nlohmann's exceptions on a malformed value.
CefRefPtr<CefValue> Decode(const Json& j, int depth) {
  // Arguments start at depth 0 and each list or dictionary adds one, so a value inside 200
  // containers is read and one inside 201 is refused. The bound keeps hostile or broken nesting
  // from exhausting the stack.
  if (depth > 200) throw std::invalid_argument("nesting too deep");
  CefRefPtr<CefValue> v = CefValue::Create();
  switch (j.at("t").get<int>()) {
    case VTYPE_NULL: break;
    case VTYPE_BOOL: v->SetBool(j.at("v").get<bool>()); break;
    case VTYPE_INT: {
      // A number beyond int keeps its value as a double rather than wrapping.
      const double d = j.at("v").get<double>();
      // A double holds every int exactly, so the range test is exact. 3000000000 stays a double,
      // as does 1.5 tagged as an int.
      if (j.at("v").is_number_integer() && d >= std::numeric_limits<int>::min() && d <= std::numeric_limits<int>::max()) {
        v->SetInt(static_cast<int>(d));
      } else {
        v->SetDouble(d);
      }
      break;
    }
    case VTYPE_DOUBLE: {
      const Json& d = j.at("v");
      if (d.is_string()) {
        const std::string s = d.get<std::string>();
        if (s == "NaN") v->SetDouble(std::numeric_limits<double>::quiet_NaN());
        else if (s == "Infinity") v->SetDouble(std::numeric_limits<double>::infinity());
        else if (s == "-Infinity") v->SetDouble(-std::numeric_limits<double>::infinity());
        else throw std::invalid_argument("bad double");
      } else {
        // A number without a fraction is accepted too: a script's JSON writes 3.0 as 3, and the
        // tag keeps it a double.
        v->SetDouble(d.get<double>());
      }
      break;
    }
    case VTYPE_STRING: v->SetString(CefString(j.at("v").get<std::string>())); break;
    case VTYPE_BINARY: {
      // By default Qt skips characters outside the base64 alphabet, so they do not cause an
      // exception here.
      const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(j.at("v").get<std::string>()));
      v->SetBinary(CefBinaryValue::Create(bytes.constData(), static_cast<std::size_t>(bytes.size())));
      break;
    }
    case VTYPE_DICTIONARY: {
      CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
      for (const auto& [key, item] : j.at("v").items()) dict->SetValue(CefString(key), Decode(item, depth + 1));
      v->SetDictionary(dict);
      break;
    }
    case VTYPE_LIST: {
      CefRefPtr<CefListValue> list = CefListValue::Create();
      std::size_t i = 0;
      for (const auto& item : j.at("v")) list->SetValue(i++, Decode(item, depth + 1));
      v->SetList(list);
      break;
    }
    default: throw std::invalid_argument("unknown value type");
  }
  return v;
}

}  // namespace

std::u16string ProcessMessageToJson(CefRefPtr<CefProcessMessage> message) {
  Json args = Json::array();
  const auto list = message->GetArgumentList();
  for (std::size_t i = 0; i < list->GetSize(); ++i) args.push_back(Encode(list->GetValue(i)));
  // The nested braces build an object from name and value pairs. ProcessMessageFromJson looks up
  // these same two names, so they must change together.
  const Json out{{"name", message->GetName().ToString()}, {"args", std::move(args)}};
  // The library writes UTF-8; CefString converts it to the UTF-16 that callers take.
  return CefString(out.dump()).ToString16();
}

// Callers must check for null. One bad argument rejects the whole message, and the partly filled
// one is released as the exception leaves the block.
CefRefPtr<CefProcessMessage> ProcessMessageFromJson(const std::u16string& json) {
  try {
    const Json j = Json::parse(CefString(json).ToString());
    // at() throws when the member is missing, whereas operator[] on a const object would be
    // undefined behaviour.
    CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create(CefString(j.at("name").get<std::string>()));
    std::size_t i = 0;
    for (const auto& item : j.at("args")) message->GetArgumentList()->SetValue(i++, Decode(item, 0));
    return message;
  } catch (const std::exception& e) {
    BOOST_LOG_TRIVIAL(warning) << "engine: malformed process message: " << e.what();
    return nullptr;
  }
}

}  // namespace cefengine
