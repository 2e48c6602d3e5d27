/*
 * Maps a folder identifier to an XDG variable and a home-relative fallback, then writes the chosen
 * path out as UTF-16. An absolute value in the variable wins; otherwise the home folder is looked
 * up and the fallback appended.
 */
#include "platform/shell_folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/text_conversion.h"

namespace {

std::string_view AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : std::string_view();
}

std::string HomeFolder() {
  if (const auto home = AbsoluteVariable("HOME"); !home.empty()) return std::string(home);
  // Backs the strings that entry points to, so it must live until the folder is copied into the
  // result.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry gives return value 0 with found null, hence both tests.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/') {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

HRESULT SHGetFolderPathW(int csidl, DWORD /*flags*/, std::u16string* path) {
  if (!path) return E_POINTER;
  const char* variable = nullptr;
  const char* fallback = nullptr;
  switch (csidl) {
    case CSIDL_APPDATA:
      variable = "XDG_CONFIG_HOME";
      fallback = "/.config";
      break;
    case CSIDL_LOCAL_APPDATA:
      variable = "XDG_STATE_HOME";
      fallback = "/.local/state";
      break;
    default:
      return E_INVALIDARG;
  }
  std::string folder(AbsoluteVariable(variable));
  if (folder.empty()) {
    folder = HomeFolder();
    if (folder.empty()) return E_FAIL;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Each fallback starts with '/', so "/home/u/" was first cut to "/home/u" and gives
    // "/home/u/.config".
    folder += fallback;
  }
  *path = platform::Utf8ToUtf16(folder);
  return S_OK;
}
