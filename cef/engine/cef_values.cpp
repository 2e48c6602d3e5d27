/*
 * Converts strings between UTF-8 and UTF-16, and builds trees of typed values that can be read
 * from and written to JSON. Dictionaries and lists hold reference-counted CefValue items, which
 * can hold containers in turn. Container setters store a deep copy of what they are given, while
 * GetValue hands out the stored item, so edits through it show in the tree. Items must not be
 * null, since comparing, copying and writing dereference them unchecked. CefParseJSON parses the
 * text and FromJson builds the tree; CefWriteJSON goes the other way through ToJson.
 */
#include "cef/engine/cef_values.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>
#include <utf8.h>

CefString::CefString(std::string_view utf8) {
  std::string valid;
  // Bad bytes are replaced first because utf8to16 throws on malformed input.
  utf8::replace_invalid(utf8.begin(), utf8.end(), std::back_inserter(valid), 0xFFFD);
  utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(s_));
}

std::string CefString::ToString() const {
  std::string result;
  for (std::size_t i = 0; i < s_.size(); ++i) {
    char32_t cp = s_[i];
    // A surrogate pair joins into one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. The bounds test lets a high surrogate at the very end fall through to the
    // replacement below.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s_.size() && s_[i + 1] >= 0xDC00 && s_[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s_[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // an unpaired surrogate has no UTF-8 form
    }
    utf8::append(cp, std::back_inserter(result));
  }
  return result;
}

// ---- CefValue

CefRefPtr<CefValue> CefValue::Create() { return new CefValue(); }

// Types must match before contents are compared, so the int 1 and the double 1.0 are unequal even
// though GetDouble reads both as 1.0. Containers compare by content, not by pointer. A NaN is
// unequal even to itself.
bool CefValue::IsEqual(CefRefPtr<CefValue> that) const {
  if (!that || that->GetType() != GetType()) return false;
  switch (GetType()) {
    case VTYPE_INVALID:
    case VTYPE_NULL: return true;
    case VTYPE_BOOL: return GetBool() == that->GetBool();
    case VTYPE_INT: return GetInt() == that->GetInt();
    case VTYPE_DOUBLE: return GetDouble() == that->GetDouble();
    case VTYPE_STRING: return GetString() == that->GetString();
    case VTYPE_BINARY: return GetBinary()->IsEqual(that->GetBinary());
    case VTYPE_DICTIONARY: return GetDictionary()->IsEqual(that->GetDictionary());
    case VTYPE_LIST: return GetList()->IsEqual(that->GetList());
  }
  return false;
}

// Binaries and containers are copied in depth, because copying the variant alone would leave both
// values sharing one object. The other types are held by value, so the default case can copy the
// variant as it is.
CefRefPtr<CefValue> CefValue::Copy() const {
  CefRefPtr<CefValue> copy = Create();
  switch (GetType()) {
    case VTYPE_BINARY: copy->SetBinary(GetBinary()->Copy()); break;
    case VTYPE_DICTIONARY: copy->SetDictionary(GetDictionary()->Copy()); break;
    case VTYPE_LIST: copy->SetList(GetList()->Copy()); break;
    default: copy->v_ = v_;
  }
  return copy;
}

// The getters test the type before std::get, which would throw on a mismatch. A wrong type
// therefore reads as false, 0, an empty string or null.
bool CefValue::GetBool() const { return GetType() == VTYPE_BOOL && std::get<bool>(v_); }
int CefValue::GetInt() const { return GetType() == VTYPE_INT ? std::get<int>(v_) : 0; }
// Ints are widened because FromJson stores a number written as 3 as an int, and a caller that
// expects a double should still get 3.0. GetInt does not do the reverse: a stored 3.0 reads there
// as 0.
double CefValue::GetDouble() const {
  if (GetType() == VTYPE_INT) return std::get<int>(v_);
  return GetType() == VTYPE_DOUBLE ? std::get<double>(v_) : 0.0;
}
CefString CefValue::GetString() const {
  return GetType() == VTYPE_STRING ? std::get<CefString>(v_) : CefString();
}
CefRefPtr<CefBinaryValue> CefValue::GetBinary() const {
  return GetType() == VTYPE_BINARY ? std::get<CefRefPtr<CefBinaryValue>>(v_) : nullptr;
}
CefRefPtr<CefDictionaryValue> CefValue::GetDictionary() const {
  return GetType() == VTYPE_DICTIONARY ? std::get<CefRefPtr<CefDictionaryValue>>(v_) : nullptr;
}
CefRefPtr<CefListValue> CefValue::GetList() const {
  return GetType() == VTYPE_LIST ? std::get<CefRefPtr<CefListValue>>(v_) : nullptr;
}

bool CefValue::SetNull() { return v_ = nullptr, true; }
bool CefValue::SetBool(bool value) { return v_ = value, true; }
bool CefValue::SetInt(int value) { return v_ = value, true; }
bool CefValue::SetDouble(double value) { return v_ = value, true; }
bool CefValue::SetString(const CefString& value) { return v_ = value, true; }
// Null is refused and the old value kept, since IsEqual and Copy dereference the stored pointer.
// Unlike the container setters, this one and the two below keep the caller's object itself, so
// later changes to it show through this value.
bool CefValue::SetBinary(CefRefPtr<CefBinaryValue> value) {
  if (!value) return false;
  return v_ = value, true;
}
bool CefValue::SetDictionary(CefRefPtr<CefDictionaryValue> value) {
  if (!value) return false;
  return v_ = value, true;
}
bool CefValue::SetList(CefRefPtr<CefListValue> value) {
  if (!value) return false;
  return v_ = value, true;
}

// ---- CefBinaryValue

CefRefPtr<CefBinaryValue> CefBinaryValue::Create(const void* data, std::size_t size) {
  // Null data is accepted with size 0 and gives an empty binary.
  if (!data && size) return nullptr;
  CefRefPtr<CefBinaryValue> value = new CefBinaryValue();
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  value->data_.assign(bytes, bytes + size);
  return value;
}

std::size_t CefBinaryValue::GetData(void* buffer, std::size_t buffer_size, std::size_t data_offset) const {
  // Refusing an offset at or past the end also keeps the subtraction below from wrapping. With 10
  // bytes, offset 8 and a buffer of 4, the copy is cut to 2 bytes.
  if (!buffer || data_offset >= data_.size()) return 0;
  const std::size_t n = std::min(buffer_size, data_.size() - data_offset);
  std::memcpy(buffer, data_.data() + data_offset, n);
  return n;
}

// ---- containers

namespace {

// Creates a value and lets the given function fill it before it is returned, so the setters put
// only finished values into a slot.
CefRefPtr<CefValue> Make(auto&& set) {
  CefRefPtr<CefValue> v = CefValue::Create();
  set(*v);
  return v;
}

bool SameValues(const CefRefPtr<CefValue>& a, const CefRefPtr<CefValue>& b) { return a->IsEqual(b); }

}  // namespace

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Create() { return new CefDictionaryValue(); }

bool CefDictionaryValue::IsEqual(CefRefPtr<CefDictionaryValue> that) const {
  // The sizes must agree first, as this form of std::equal reads the second range without checking
  // for its end.
  if (!that || that->items_.size() != items_.size()) return false;
  return std::equal(items_.begin(), items_.end(), that->items_.begin(),
                    [](const auto& a, const auto& b) { return a.first == b.first && SameValues(a.second, b.second); });
}

CefRefPtr<CefDictionaryValue> CefDictionaryValue::Copy(bool exclude_empty_children) const {
  CefRefPtr<CefDictionaryValue> copy = Create();
  for (const auto& [key, value] : items_) {
    // The test looks at direct children as they are before copying. In {"a":[],"b":{"c":[]}} it
    // drops "a" but keeps "b", which has one entry.
    if (exclude_empty_children) {
      if (value->GetType() == VTYPE_LIST && value->GetList()->GetSize() == 0) continue;
      if (value->GetType() == VTYPE_DICTIONARY && value->GetDictionary()->GetSize() == 0) continue;
    }
    copy->items_[key] = value->Copy();
  }
  return copy;
}

bool CefDictionaryValue::Clear() { return items_.clear(), true; }

bool CefDictionaryValue::GetKeys(KeyList& keys) const {
  keys.clear();
  for (const auto& item : items_) keys.push_back(item.first);
  return true;
}

CefValueType CefDictionaryValue::GetType(const CefString& key) const {
  auto it = items_.find(key);
  return it == items_.end() ? VTYPE_INVALID : it->second->GetType();
}
// Returns the stored item, not a copy. A later setter for the same key puts a new item in the
// slot, so a pointer fetched earlier then refers to a value that is no longer in the dictionary.
CefRefPtr<CefValue> CefDictionaryValue::GetValue(const CefString& key) const {
  auto it = items_.find(key);
  return it == items_.end() ? nullptr : it->second;
}
// In these typed getters a missing key and a value of another type look the same. GetType tells
// them apart, giving VTYPE_INVALID for a missing key.
bool CefDictionaryValue::GetBool(const CefString& key) const { auto v = GetValue(key); return v && v->GetBool(); }
int CefDictionaryValue::GetInt(const CefString& key) const { auto v = GetValue(key); return v ? v->GetInt() : 0; }
double CefDictionaryValue::GetDouble(const CefString& key) const { auto v = GetValue(key); return v ? v->GetDouble() : 0; }
CefString CefDictionaryValue::GetString(const CefString& key) const { auto v = GetValue(key); return v ? v->GetString() : CefString(); }
CefRefPtr<CefBinaryValue> CefDictionaryValue::GetBinary(const CefString& key) const { auto v = GetValue(key); return v ? v->GetBinary() : nullptr; }
CefRefPtr<CefDictionaryValue> CefDictionaryValue::GetDictionary(const CefString& key) const { auto v = GetValue(key); return v ? v->GetDictionary() : nullptr; }
CefRefPtr<CefListValue> CefDictionaryValue::GetList(const CefString& key) const { auto v = GetValue(key); return v ? v->GetList() : nullptr; }

// For a new key this adds a null pointer, so the caller must assign the slot at once to keep the
// items non-null.
CefRefPtr<CefValue>& CefDictionaryValue::Slot(const CefString& key) { return items_[key]; }
bool CefDictionaryValue::SetValue(const CefString& key, CefRefPtr<CefValue> value) {
  if (!value) return false;
  // The right side of an assignment is evaluated first, so the copy is complete before Slot adds
  // the key. That order matters when a container is stored in itself: the copy would otherwise
  // meet the new null slot.
  return Slot(key) = value->Copy(), true;
}
bool CefDictionaryValue::SetNull(const CefString& key) { return Slot(key) = CefValue::Create(), true; }
bool CefDictionaryValue::SetBool(const CefString& key, bool value) { return Slot(key) = Make([&](CefValue& v) { v.SetBool(value); }), true; }
bool CefDictionaryValue::SetInt(const CefString& key, int value) { return Slot(key) = Make([&](CefValue& v) { v.SetInt(value); }), true; }
bool CefDictionaryValue::SetDouble(const CefString& key, double value) { return Slot(key) = Make([&](CefValue& v) { v.SetDouble(value); }), true; }
bool CefDictionaryValue::SetString(const CefString& key, const CefString& value) { return Slot(key) = Make([&](CefValue& v) { v.SetString(value); }), true; }
bool CefDictionaryValue::SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value) {
  if (!value) return false;
  return Slot(key) = Make([&](CefValue& v) { v.SetBinary(value->Copy()); }), true;
}
bool CefDictionaryValue::SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value) {
  if (!value) return false;
  return Slot(key) = Make([&](CefValue& v) { v.SetDictionary(value->Copy()); }), true;
}
bool CefDictionaryValue::SetList(const CefString& key, CefRefPtr<CefListValue> value) {
  if (!value) return false;
  return Slot(key) = Make([&](CefValue& v) { v.SetList(value->Copy()); }), true;
}

CefRefPtr<CefListValue> CefListValue::Create() { return new CefListValue(); }

bool CefListValue::IsEqual(CefRefPtr<CefListValue> that) const {
  if (!that || that->items_.size() != items_.size()) return false;
  return std::equal(items_.begin(), items_.end(), that->items_.begin(), SameValues);
}

CefRefPtr<CefListValue> CefListValue::Copy() const {
  CefRefPtr<CefListValue> copy = Create();
  for (const auto& value : items_) copy->items_.push_back(value->Copy());
  return copy;
}

bool CefListValue::SetSize(std::size_t size) {
  const std::size_t old = items_.size();
  items_.resize(size);
  // resize fills new places with null pointers, so each gets a fresh value here. When the list
  // shrinks, the loop does not run.
  for (std::size_t i = old; i < size; ++i) items_[i] = CefValue::Create();
  return true;
}
bool CefListValue::Clear() { return items_.clear(), true; }
bool CefListValue::Remove(std::size_t index) {
  if (index >= items_.size()) return false;
  // Later items move down by one, so a caller removing several by index should go from the highest
  // to the lowest.
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  return true;
}
CefValueType CefListValue::GetType(std::size_t index) const { return index < items_.size() ? items_[index]->GetType() : VTYPE_INVALID; }
CefRefPtr<CefValue> CefListValue::GetValue(std::size_t index) const { return index < items_.size() ? items_[index] : nullptr; }
bool CefListValue::GetBool(std::size_t index) const { auto v = GetValue(index); return v && v->GetBool(); }
int CefListValue::GetInt(std::size_t index) const { auto v = GetValue(index); return v ? v->GetInt() : 0; }
double CefListValue::GetDouble(std::size_t index) const { auto v = GetValue(index); return v ? v->GetDouble() : 0; }
CefString CefListValue::GetString(std::size_t index) const { auto v = GetValue(index); return v ? v->GetString() : CefString(); }
CefRefPtr<CefBinaryValue> CefListValue::GetBinary(std::size_t index) const { auto v = GetValue(index); return v ? v->GetBinary() : nullptr; }
CefRefPtr<CefDictionaryValue> CefListValue::GetDictionary(std::size_t index) const { auto v = GetValue(index); return v ? v->GetDictionary() : nullptr; }
CefRefPtr<CefListValue> CefListValue::GetList(std::size_t index) const { auto v = GetValue(index); return v ? v->GetList() : nullptr; }

// Writing past the end grows the list: index 5 in a list of 2 makes the size 6, with fresh values
// at 2 to 4. The setters refuse a null argument before they come here, so a failed call leaves the
// size alone.
CefRefPtr<CefValue>& CefListValue::Slot(std::size_t index) {
  if (index >= items_.size()) SetSize(index + 1);
  return items_[index];
}
bool CefListValue::SetValue(std::size_t index, CefRefPtr<CefValue> value) {
  if (!value) return false;
  return Slot(index) = value->Copy(), true;
}
bool CefListValue::SetNull(std::size_t index) { return Slot(index) = CefValue::Create(), true; }
bool CefListValue::SetBool(std::size_t index, bool value) { return Slot(index) = Make([&](CefValue& v) { v.SetBool(value); }), true; }
bool CefListValue::SetInt(std::size_t index, int value) { return Slot(index) = Make([&](CefValue& v) { v.SetInt(value); }), true; }
bool CefListValue::SetDouble(std::size_t index, double value) { return Slot(index) = Make([&](CefValue& v) { v.SetDouble(value); }), true; }
bool CefListValue::SetString(std::size_t index, const CefString& value) { return Slot(index) = Make([&](CefValue& v) { v.SetString(value); }), true; }
bool CefListValue::SetBinary(std::size_t index, CefRefPtr<CefBinaryValue> value) {
  if (!value) return false;
  return Slot(index) = Make([&](CefValue& v) { v.SetBinary(value->Copy()); }), true;
}
bool CefListValue::SetDictionary(std::size_t index, CefRefPtr<CefDictionaryValue> value) {
  if (!value) return false;
  return Slot(index) = Make([&](CefValue& v) { v.SetDictionary(value->Copy()); }), true;
}
bool CefListValue::SetList(std::size_t index, CefRefPtr<CefListValue> value) {
  if (!value) return false;
  return Slot(index) = Make([&](CefValue& v) { v.SetList(value->Copy()); }), true;
}

// ---- JSON

namespace {

using Json = nlohmann::json;
// Bounds the recursion of FromJson over parsed text, and with it that of Copy and IsEqual on the
// resulting tree.
constexpr int kMaxDepth = 200;

CefRefPtr<CefValue> FromJson(const Json& j) {
  CefRefPtr<CefValue> v = CefValue::Create();
  switch (j.type()) {
    case Json::value_t::null: break;
    case Json::value_t::boolean: v->SetBool(j.get<bool>()); break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      // Unsigned numbers are tested as unsigned, because 18446744073709551615 read as a signed
      // 64-bit number would be -1 and seem to fit. With a 32-bit int, 2147483647 stays an int and
      // 2147483648 becomes a double, which is exact for whole numbers up to 2^53 and may round
      // beyond that.
      if (j.is_number_unsigned() ? j.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<int>::max()}
                                 : (j.get<std::int64_t>() >= std::numeric_limits<int>::min() &&
                                    j.get<std::int64_t>() <= std::numeric_limits<int>::max())) {
        v->SetInt(static_cast<int>(j.get<std::int64_t>()));
      } else {
        v->SetDouble(j.get<double>());
      }
      break;
    }
    // A number written with a fraction or exponent stays a double even if it is whole, so 1.0 does
    // not become an int.
    case Json::value_t::number_float: v->SetDouble(j.get<double>()); break;
    case Json::value_t::string: v->SetString(CefString(j.get_ref<const std::string&>())); break;
    case Json::value_t::array: {
      CefRefPtr<CefListValue> list = CefListValue::Create();
      list->SetSize(j.size());
      std::size_t i = 0;
      for (const auto& e : j) list->SetValue(i++, FromJson(e));
      v->SetList(list);
      break;
    }
    case Json::value_t::object: {
      CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
      for (const auto& [key, e] : j.items()) dict->SetValue(CefString(key), FromJson(e));
      v->SetDictionary(dict);
      break;
    }
    default: break;
  }
  return v;
}

// False when the value has no JSON form.
bool ToJson(const CefRefPtr<CefValue>& v, cef_json_writer_options_t options, Json& out) {
  // Recurses through containers and stops at the first value it can't write. out may then be
  // partly filled, so the caller must discard it.
  switch (v->GetType()) {
    case VTYPE_INVALID:
    case VTYPE_NULL: out = nullptr; return true;
    case VTYPE_BOOL: out = v->GetBool(); return true;
    case VTYPE_INT: out = v->GetInt(); return true;
    case VTYPE_DOUBLE: {
      const double d = v->GetDouble();
      // JSON has no form for NaN or infinity, and the library would write null in their place, so
      // the whole write fails instead.
      if (!std::isfinite(d)) return false;
      // The limit is 2^53, below which every whole double is an exact integer; it also keeps the
      // cast to int64 in range. With the option set, 3.0 is written as 3, without it as 3.0, and
      // 2.5 is the same either way.
      const bool integral = std::trunc(d) == d && std::abs(d) < 9007199254740992.0;
      if ((options & JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION) && integral) {
        out = static_cast<std::int64_t>(d);
      } else {
        out = d;
      }
      return true;
    }
    // ToString replaces unpaired surrogates, which matters because dump throws on invalid UTF-8.
    case VTYPE_STRING: out = v->GetString().ToString(); return true;
    // The option to omit binaries is handled by the containers below, so a binary at the top level
    // fails even when it is set.
    case VTYPE_BINARY: return false;
    case VTYPE_DICTIONARY: {
      out = Json::object();
      const auto dict = v->GetDictionary();
      CefDictionaryValue::KeyList keys;
      dict->GetKeys(keys);
      for (const auto& key : keys) {
        const auto item = dict->GetValue(key);
        if (item->GetType() == VTYPE_BINARY && (options & JSON_WRITER_OMIT_BINARY_VALUES)) continue;
        if (!ToJson(item, options, out[key.ToString()])) return false;
      }
      return true;
    }
    case VTYPE_LIST: {
      out = Json::array();
      const auto list = v->GetList();
      for (std::size_t i = 0; i < list->GetSize(); ++i) {
        const auto item = list->GetValue(i);
        // A skipped binary leaves no gap, so later items move down: [1, binary, 3] is written as
        // [1,3].
        if (item->GetType() == VTYPE_BINARY && (options & JSON_WRITER_OMIT_BINARY_VALUES)) continue;
        Json e;
        if (!ToJson(item, options, e)) return false;
        out.push_back(std::move(e));
      }
      return true;
    }
  }
  return false;
}

// Drops commas that directly precede a closing bracket outside strings.
std::string WithoutTrailingCommas(const std::string& text) {
  std::string out;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out += c;
      // The character after a backslash is copied along with it, so an escaped quote does not end
      // the string and commas after it still count as text.
      if (c == '\\' && i + 1 < text.size()) out += text[++i];
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') inString = true;
    if (c == ',') {
      // Looks past white space for the next character: in "[1,2, ]" the second comma is dropped
      // and the space stays. In "[1,,]" only the last comma goes, and the parser then rejects the
      // rest.
      std::size_t j = text.find_first_not_of(" \t\r\n", i + 1);
      if (j != std::string::npos && (text[j] == ']' || text[j] == '}')) continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

CefRefPtr<CefValue> CefParseJSON(const CefString& json, cef_json_parser_options_t options) {
  std::string text = json.ToString();
  if (options & JSON_PARSER_ALLOW_TRAILING_COMMAS) text = WithoutTrailingCommas(text);
  bool tooDeep = false;
  const Json::parser_callback_t depthCheck = [&tooDeep](int depth, Json::parse_event_t, Json&) {
    // Returning false only drops the element and parsing goes on, so the flag records that the
    // tree is incomplete. The outermost value has depth 0, so 201 nested arrays reach depth 200
    // and are refused.
    if (depth >= kMaxDepth) tooDeep = true;  // depth counts from 0
    return !tooDeep;
  };
  // With exceptions off, a syntax error comes back as a discarded value, which the next line turns
  // into null. JSON text that is just null gives a non-null CefValue instead.
  Json j = Json::parse(text, depthCheck, /*allow_exceptions=*/false);
  if (j.is_discarded() || tooDeep) return nullptr;
  return FromJson(j);
}

CefString CefWriteJSON(CefRefPtr<CefValue> node, cef_json_writer_options_t options) {
  // An empty string means failure here, since a successful write has at least one character, even
  // for a null value.
  if (!node) return {};
  Json j;
  if (!ToJson(node, options, j)) return {};
  // An indent of 3 puts elements on their own lines, while -1 writes everything on one line
  // without added spaces.
  return CefString(j.dump((options & JSON_WRITER_PRETTY_PRINT) ? 3 : -1));
}
