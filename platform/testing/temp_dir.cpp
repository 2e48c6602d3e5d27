/*
 * Makes a uniquely named folder with mkdtemp and deletes its whole tree at destruction.
 */
#include "platform/testing/temp_dir.h"

#include <stdlib.h>

#include <cerrno>
#include <system_error>

namespace platform::testing {

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp overwrites the X's in place, so pattern afterwards holds the real name.
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace platform::testing
