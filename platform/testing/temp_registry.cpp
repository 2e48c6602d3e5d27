/*
 * Redirects the registry and the user's folders into a temporary tree through environment
 * variables, then reads and writes values through the ordinary registry calls. Failed calls become
 * exceptions, so a test stops at its broken setup.
 */
#include "platform/testing/temp_registry.h"

#include <stdlib.h>

#include <cstring>
#include <stdexcept>

namespace platform::testing {

// The bytes are in the machine's own order.
std::vector<BYTE> Dword(DWORD value) {
  std::vector<BYTE> data(sizeof value);
  std::memcpy(data.data(), &value, sizeof value);
  return data;
}

std::vector<BYTE> Text(std::u16string_view text) {
  // The extra zero-filled unit is the terminator: "ab" gives (2 + 1) * 2 = 6 bytes.
  std::vector<BYTE> data((text.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(data.data(), text.data(), text.size() * sizeof(char16_t));
  return data;
}

// dir_ is declared before environment_, so the variables are restored before the folder they name
// is removed.
TempRegistry::TempRegistry() {
  const std::pair<const char*, const char*> folders[] = {
      {"BRIMLOW_REGISTRY_DIR", "registry"}, {"HOME", "home"},         {"XDG_CONFIG_HOME", "config"},
      {"XDG_STATE_HOME", "state"},          {"XDG_CACHE_HOME", "cache"}, {"XDG_DATA_HOME", "data"}};
  for (const auto& [name, folder] : folders) {
    std::filesystem::create_directories(dir() / folder);
    environment_.Set(name, (dir() / folder).string());
  }
}

void TempRegistry::Set(HKEY hive, const char16_t* path, const char16_t* name, DWORD type,
                       const std::vector<BYTE>& data) {
  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(hive, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS)
    throw std::runtime_error("RegCreateKeyExW failed: " + std::to_string(status));
  status = RegSetValueExW(key, name, 0, type, data.data(), static_cast<DWORD>(data.size()));
  // Closed before the status is looked at, so the key is released on the throwing path too.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS)
    throw std::runtime_error("RegSetValueExW failed: " + std::to_string(status));
}

void TempRegistry::Clear(HKEY hive, const char16_t* path) {
  const LSTATUS status = RegDeleteTreeW(hive, path);
  // A key that was not there already meets the goal, so it does not throw.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    throw std::runtime_error("RegDeleteTreeW failed: " + std::to_string(status));
}

}  // namespace platform::testing
