// A second process for the registry tests: writes `count` DWORD values named <prefix><i> to
// HKEY_CURRENT_USER\<key>, opening the key anew for each, and fails on the first error.
//   registry_writer <key> <prefix> <count>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry/registry.h"
#include "platform/text_conversion.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: registry_writer <key> <prefix> <count>\n");
    return 2;
  }
  const auto key = platform::Utf8ToUtf16(argv[1]);
  const auto prefix = platform::Utf8ToUtf16(argv[2]);
  const DWORD count = static_cast<DWORD>(std::strtoul(argv[3], nullptr, 10));
  for (DWORD i = 0; i < count; ++i) {
    HKEY handle = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     KEY_WRITE, nullptr, &handle, nullptr);
    if (status == ERROR_SUCCESS) {
      const auto name = prefix + platform::Utf8ToUtf16(std::to_string(i));
      status = RegSetValueExW(handle, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), sizeof i);
      RegCloseKey(handle);
    }
    if (status != ERROR_SUCCESS) {
      std::fprintf(stderr, "registry_writer: error %d at %u\n", static_cast<int>(status), i);
      return 1;
    }
  }
  return 0;
}
