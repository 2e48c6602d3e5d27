/*
 * Gives a test its own registry on disk. The constructor makes a fresh directory and points the
 * environment variables at it, Set and Clear then use ordinary registry calls, and the destructor
 * deletes the tree. Dword and Text build the bytes that Set stores.
 */
#include "productconfig/tests/temp_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <stdexcept>

namespace productconfig::testing {

std::vector<BYTE> Dword(DWORD value) {
  std::vector<BYTE> data(sizeof value);
  std::memcpy(data.data(), &value, sizeof value);
  return data;
}

std::vector<BYTE> Text(std::u16string_view text) {
  // The extra zeroed unit is the terminating NUL: "1" gives 4 bytes, an empty text 2.
  std::vector<BYTE> data((text.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(data.data(), text.data(), text.size() * sizeof(char16_t));
  return data;
}

TempRegistry::TempRegistry() {
  // mkdtemp replaces the X characters in place, so `pattern` holds the real path afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "brimlow-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  std::filesystem::create_directories(dir_ / "registry");
  std::filesystem::create_directories(dir_ / "config");
  std::filesystem::create_directories(dir_ / "state");
  setenv("BRIMLOW_REGISTRY_DIR", (dir_ / "registry").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
}

TempRegistry::~TempRegistry() {
  // With an error code remove_all reports failure instead of throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void TempRegistry::Set(HKEY hive, const char16_t* path, const char16_t* name, DWORD type,
                       const std::vector<BYTE>& data) {
  HKEY key = nullptr;
  // ASSERT leaves the function when no key was opened; the EXPECT below carries on, so the key
  // still gets closed.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(hive, path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           KEY_WRITE, nullptr, &key, nullptr));
  EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, data.data(),
                                          static_cast<DWORD>(data.size())));
  RegCloseKey(key);
}

void TempRegistry::Clear(HKEY hive, const char16_t* path) {
  const LSTATUS status = RegDeleteTreeW(hive, path);
  ASSERT_TRUE(status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) << status;
}

}  // namespace productconfig::testing
