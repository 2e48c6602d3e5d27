#pragma once
// Typed values as process messages carry them, and their JSON form.
// Containers copy what is set into them; getters of nested containers return the stored object,
// so changes through it show in the container. Not thread-safe: one thread at a time.

#include <cstddef>
#include <cstdint>
#include <map>
#include <variant>
#include <vector>

#include "cef/engine/cef_base.h"

enum cef_value_type_t {
  VTYPE_INVALID = 0,
  VTYPE_NULL,
  VTYPE_BOOL,
  VTYPE_INT,
  VTYPE_DOUBLE,
  VTYPE_STRING,
  VTYPE_BINARY,
  VTYPE_DICTIONARY,
  VTYPE_LIST,
};
using CefValueType = cef_value_type_t;

class CefBinaryValue;
class CefDictionaryValue;
class CefListValue;

class CefValue final : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefValue> Create();  // a null value

  bool IsValid() const { return true; }
  bool IsOwned() const { return false; }
  bool IsReadOnly() const { return false; }
  bool IsSame(CefRefPtr<CefValue> that) const { return that.get() == this; }
  bool IsEqual(CefRefPtr<CefValue> that) const;
  CefRefPtr<CefValue> Copy() const;

  CefValueType GetType() const { return static_cast<CefValueType>(v_.index()); }
  bool GetBool() const;
  int GetInt() const;
  double GetDouble() const;
  CefString GetString() const;
  CefRefPtr<CefBinaryValue> GetBinary() const;
  CefRefPtr<CefDictionaryValue> GetDictionary() const;
  CefRefPtr<CefListValue> GetList() const;

  bool SetNull();
  bool SetBool(bool value);
  bool SetInt(int value);
  bool SetDouble(double value);
  bool SetString(const CefString& value);
  // The value keeps a reference to the container given (no copy).
  bool SetBinary(CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(CefRefPtr<CefDictionaryValue> value);
  bool SetList(CefRefPtr<CefListValue> value);

 private:
  using Storage = std::variant<std::monostate, std::nullptr_t, bool, int, double, CefString,
                               CefRefPtr<CefBinaryValue>, CefRefPtr<CefDictionaryValue>,
                               CefRefPtr<CefListValue>>;
  Storage v_{nullptr};
  IMPLEMENT_REFCOUNTING(CefValue);
};

class CefBinaryValue final : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefBinaryValue> Create(const void* data, std::size_t size);

  bool IsValid() const { return true; }
  bool IsOwned() const { return false; }
  bool IsEqual(CefRefPtr<CefBinaryValue> that) const { return that && data_ == that->data_; }
  CefRefPtr<CefBinaryValue> Copy() const { return Create(data_.data(), data_.size()); }
  std::size_t GetSize() const { return data_.size(); }
  // Copies up to buffer_size bytes from data_offset; returns the number copied.
  std::size_t GetData(void* buffer, std::size_t buffer_size, std::size_t data_offset) const;
  const std::vector<std::uint8_t>& bytes() const { return data_; }

 private:
  std::vector<std::uint8_t> data_;
  IMPLEMENT_REFCOUNTING(CefBinaryValue);
};

// Common shape of keyed and indexed containers: typed getters answer the type's zero value when
// the entry is missing or of another type (an int reads as a double).
class CefDictionaryValue final : public CefBaseRefCounted {
 public:
  using KeyList = std::vector<CefString>;
  static CefRefPtr<CefDictionaryValue> Create();

  bool IsValid() const { return true; }
  bool IsOwned() const { return false; }
  bool IsReadOnly() const { return false; }
  bool IsEqual(CefRefPtr<CefDictionaryValue> that) const;
  CefRefPtr<CefDictionaryValue> Copy(bool exclude_empty_children = false) const;

  std::size_t GetSize() const { return items_.size(); }
  bool Clear();
  bool HasKey(const CefString& key) const { return items_.count(key) != 0; }
  bool GetKeys(KeyList& keys) const;  // in key order
  bool Remove(const CefString& key) { return items_.erase(key) != 0; }
  CefValueType GetType(const CefString& key) const;
  CefRefPtr<CefValue> GetValue(const CefString& key) const;
  bool GetBool(const CefString& key) const;
  int GetInt(const CefString& key) const;
  double GetDouble(const CefString& key) const;
  CefString GetString(const CefString& key) const;
  CefRefPtr<CefBinaryValue> GetBinary(const CefString& key) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(const CefString& key) const;
  CefRefPtr<CefListValue> GetList(const CefString& key) const;

  bool SetValue(const CefString& key, CefRefPtr<CefValue> value);
  bool SetNull(const CefString& key);
  bool SetBool(const CefString& key, bool value);
  bool SetInt(const CefString& key, int value);
  bool SetDouble(const CefString& key, double value);
  bool SetString(const CefString& key, const CefString& value);
  bool SetBinary(const CefString& key, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(const CefString& key, CefRefPtr<CefDictionaryValue> value);
  bool SetList(const CefString& key, CefRefPtr<CefListValue> value);

 private:
  CefRefPtr<CefValue>& Slot(const CefString& key);
  std::map<CefString, CefRefPtr<CefValue>> items_;
  IMPLEMENT_REFCOUNTING(CefDictionaryValue);
};

class CefListValue final : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefListValue> Create();

  bool IsValid() const { return true; }
  bool IsOwned() const { return false; }
  bool IsReadOnly() const { return false; }
  bool IsEqual(CefRefPtr<CefListValue> that) const;
  CefRefPtr<CefListValue> Copy() const;

  // Growing fills with nulls.
  bool SetSize(std::size_t size);
  std::size_t GetSize() const { return items_.size(); }
  bool Clear();
  bool Remove(std::size_t index);
  CefValueType GetType(std::size_t index) const;
  CefRefPtr<CefValue> GetValue(std::size_t index) const;
  bool GetBool(std::size_t index) const;
  int GetInt(std::size_t index) const;
  double GetDouble(std::size_t index) const;
  CefString GetString(std::size_t index) const;
  CefRefPtr<CefBinaryValue> GetBinary(std::size_t index) const;
  CefRefPtr<CefDictionaryValue> GetDictionary(std::size_t index) const;
  CefRefPtr<CefListValue> GetList(std::size_t index) const;

  // Setting past the end grows the list.
  bool SetValue(std::size_t index, CefRefPtr<CefValue> value);
  bool SetNull(std::size_t index);
  bool SetBool(std::size_t index, bool value);
  bool SetInt(std::size_t index, int value);
  bool SetDouble(std::size_t index, double value);
  bool SetString(std::size_t index, const CefString& value);
  bool SetBinary(std::size_t index, CefRefPtr<CefBinaryValue> value);
  bool SetDictionary(std::size_t index, CefRefPtr<CefDictionaryValue> value);
  bool SetList(std::size_t index, CefRefPtr<CefListValue> value);

 private:
  CefRefPtr<CefValue>& Slot(std::size_t index);
  std::vector<CefRefPtr<CefValue>> items_;
  IMPLEMENT_REFCOUNTING(CefListValue);
};

enum cef_json_parser_options_t { JSON_PARSER_RFC = 0, JSON_PARSER_ALLOW_TRAILING_COMMAS = 1 << 0 };
enum cef_json_writer_options_t {
  JSON_WRITER_DEFAULT = 0,
  JSON_WRITER_OMIT_BINARY_VALUES = 1 << 0,
  JSON_WRITER_OMIT_DOUBLE_TYPE_PRESERVATION = 1 << 1,
  JSON_WRITER_PRETTY_PRINT = 1 << 2,
};

// Strict RFC 8259 parsing (trailing commas only when asked). Integers that fit 32 bits become
// ints, other numbers doubles. Null on malformed text or nesting deeper than 200.
CefRefPtr<CefValue> CefParseJSON(const CefString& json, cef_json_parser_options_t options);
// Empty text when the value holds something JSON cannot express (binary, NaN, infinity).
CefString CefWriteJSON(CefRefPtr<CefValue> node, cef_json_writer_options_t options);
