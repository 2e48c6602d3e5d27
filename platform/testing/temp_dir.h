#pragma once
// A fresh folder under the temporary directory for one test or benchmark, removed with everything
// in it at destruction.

#include <filesystem>
#include <string>

namespace platform::testing {

class TempDir {
 public:
  // The folder is named "<prefix>-XXXXXX"; throws std::system_error when it cannot be made.
  explicit TempDir(const std::string& prefix = "brimlow-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::testing
