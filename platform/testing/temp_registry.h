#pragma once
// A registry store and the user's folders in a fresh temporary folder, for one test or benchmark.
// While it lives, BRIMLOW_REGISTRY_DIR names <dir>/registry, and HOME and the XDG folders
// (XDG_CONFIG_HOME, XDG_STATE_HOME, XDG_CACHE_HOME, XDG_DATA_HOME) name folders of their own in it;
// destruction puts the variables back as they were and removes the folder.
//
// Threads: the environment is the process's; make and destroy it while no other thread runs.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/testing/scoped_environment.h"
#include "platform/testing/temp_dir.h"

namespace platform::testing {

// Value data as the registry stores it.
std::vector<BYTE> Dword(DWORD value);
std::vector<BYTE> Text(std::u16string_view text);  // with its terminating NUL

class TempRegistry {
 public:
  TempRegistry();
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;

  // The whole folder, and the folder of the registry files (user.reg, machine.reg) in it.
  const std::filesystem::path& dir() const { return dir_.path(); }
  std::filesystem::path registry_dir() const { return dir() / "registry"; }

  // Writes a value under `path` (created when missing) of `hive`. Throws std::runtime_error on
  // failure, as Clear does.
  void Set(HKEY hive, const char16_t* path, const char16_t* name, DWORD type,
           const std::vector<BYTE>& data);
  // Deletes `path` of `hive` with everything under it; a missing key is fine.
  void Clear(HKEY hive, const char16_t* path);

 private:
  TempDir dir_;
  ScopedEnvironment environment_;
};

}  // namespace platform::testing
