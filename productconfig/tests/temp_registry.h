#pragma once
// A registry store and XDG folders in a fresh temporary directory, for one test process:
// BRIMLOW_REGISTRY_DIR, XDG_CONFIG_HOME and XDG_STATE_HOME point into it while it lives.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace productconfig::testing {

// Value data as the registry stores it.
std::vector<BYTE> Dword(DWORD value);
std::vector<BYTE> Text(std::u16string_view text);  // with its terminating NUL

class TempRegistry {
 public:
  TempRegistry();
  ~TempRegistry();
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Writes a value under `path` (created when missing) of `hive`.
  void Set(HKEY hive, const char16_t* path, const char16_t* name, DWORD type,
           const std::vector<BYTE>& data);
  // Deletes `path` of `hive` with everything under it; a missing key is fine.
  void Clear(HKEY hive, const char16_t* path);

 private:
  std::filesystem::path dir_;
};

}  // namespace productconfig::testing
