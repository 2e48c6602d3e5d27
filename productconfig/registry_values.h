#pragma once
// How settings read registry values: a value becomes a number or a text by one rule everywhere,
// so a tweak stored as text or as a DWORD reads the same. Safe from any thread.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/registry/registry.h"

namespace productconfig {

// The maker's registry root in both hives.
inline constexpr char16_t kRegistryRoot[] = u"Software\\Brimlow Solutions\\";

struct RegistryKeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using UniqueRegistryKey = std::unique_ptr<HKEY__, RegistryKeyCloser>;

// Opens `path` under `hive`; null when it is missing or cannot be opened.
UniqueRegistryKey OpenRegistryKey(HKEY hive, const char16_t* path, REGSAM access);

// REG_DWORD as it is; a text type read as an integer (platform::ParseInteger) and taken as
// unsigned; anything else, a missing value or key (null), or a text beyond 100 bytes: 0.
std::uint32_t ReadRegistryNumber(HKEY key, const char16_t* name);

// A text type up to its first NUL (references not expanded); REG_DWORD in lowercase hexadecimal
// without prefix; anything else, a missing value or key (null), or a text beyond 65,536
// characters: empty.
std::u16string ReadRegistryText(HKEY key, const char16_t* name);

}  // namespace productconfig
