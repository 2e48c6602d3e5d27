/*
 * Opens registry keys and reads single values as a number or as text, converting from the stored
 * type. Both readers fetch raw bytes through QueryValue and then choose by type. A failed read
 * comes back as 0 or an empty string, which callers cannot tell from a stored zero or empty text.
 */
#include "productconfig/registry_values.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/integer_parsing.h"

namespace productconfig {
namespace {

bool IsTextType(DWORD type) {
  return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};

// Queries `name` into a buffer of `capacity` bytes; false when the value is missing, the key is
// null or the buffer is too small.
bool QueryValue(HKEY key, const char16_t* name, DWORD capacity, RawValue* value) {
  if (!key) return false;
  value->data.resize(capacity);
  DWORD size = capacity;
  if (RegQueryValueExW(key, name, nullptr, &value->type, value->data.data(), &size) !=
      ERROR_SUCCESS)
    return false;
  // `size` went in as the capacity and came back as the bytes stored, so the vector is cut to the
  // real data.
  value->data.resize(size);
  return true;
}

// Stored text may lack a NUL, in which case all of it is kept; of a REG_MULTI_SZ only the first
// string is. The division drops an odd last byte.
std::u16string TextUpToNul(const std::vector<BYTE>& data) {
  std::u16string text(data.size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
  return text.substr(0, text.find(u'\0'));
}

std::uint32_t DwordOf(const std::vector<BYTE>& data) {
  std::uint32_t value = 0;
  std::memcpy(&value, data.data(), std::min(data.size(), sizeof value));
  return value;
}

}  // namespace

UniqueRegistryKey OpenRegistryKey(HKEY hive, const char16_t* path, REGSAM access) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(hive, path, 0, access, &key) != ERROR_SUCCESS) return nullptr;
  return UniqueRegistryKey(key);
}

std::uint32_t ReadRegistryNumber(HKEY key, const char16_t* name) {
  RawValue value;
  // Text needing more than 100 bytes makes the query fail, so it reads as 0 too.
  if (!QueryValue(key, name, 100, &value)) return 0;
  if (value.type == REG_DWORD) return DwordOf(value.data);
  if (IsTextType(value.type))
    return static_cast<std::uint32_t>(platform::ParseInteger(TextUpToNul(value.data)));
  return 0;
}

std::u16string ReadRegistryText(HKEY key, const char16_t* name) {
  RawValue value;
  if (!QueryValue(key, name, 65536 * sizeof(char16_t), &value)) return {};
  if (IsTextType(value.type)) return TextUpToNul(value.data);
  if (value.type != REG_DWORD) return {};
  static constexpr char16_t kDigits[] = u"0123456789abcdef";
  std::u16string hex;
  std::uint32_t number = DwordOf(value.data);
  // Digits come out lowest first, so each goes in at the front: 26 gives "a", then "1a". Testing
  // at the end makes zero "0" instead of an empty string.
  do {
    hex.insert(hex.begin(), kDigits[number % 16]);
    number /= 16;
  } while (number != 0);
  return hex;
}

}  // namespace productconfig
