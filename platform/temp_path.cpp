/*
 * Tries the environment's folders in order, then a per-user folder under /tmp, and returns the
 * first usable one as UTF-16 with a closing slash.
 */
#include "platform/temp_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/text_conversion.h"

namespace {

std::string AbsoluteVariable(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : std::string();
}

// /tmp is shared: the folder must be ours and closed to others, or nothing is written into it.
std::string PrivateTmpFolder() {
  const std::string folder = "/tmp/brimlow-" + std::to_string(getuid());
  // EEXIST is no failure yet: the checks below decide whether the existing folder may be used.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  struct stat status {};
  // lstat does not follow a symbolic link, so a link fails the S_ISDIR test even when it points to
  // a folder.
  if (lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != getuid() ||
      (status.st_mode & 0077) != 0) {
    return {};
  }
  return folder;
}

}  // namespace

DWORD GetTempPathW(std::u16string* path) {
  if (!path) return 0;
  std::string folder = AbsoluteVariable("TMPDIR");
  if (folder.empty()) folder = AbsoluteVariable("XDG_RUNTIME_DIR");
  if (folder.empty()) folder = PrivateTmpFolder();
  if (folder.empty()) return 0;
  if (folder.back() != '/') folder += '/';
  *path = platform::Utf8ToUtf16(folder);
  return static_cast<DWORD>(path->size());
}
