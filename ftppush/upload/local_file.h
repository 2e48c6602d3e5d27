#pragma once
// A local file the engine uploads: opened for reading, existing regular files only, with its
// 64-bit size taken when it is opened.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace ftppush {

class CLocalFile {
 public:
  // Throws cpsutils::error with the translation of "IDS_FTP_UPLOADER_ERR_CAN_NOT_OPEN_SOURCE_FILE",
  // its "{FILE}" replaced by the file's name, when `path` cannot be opened.
  explicit CLocalFile(const std::u16string& path);

  std::uint64_t Size() const { return size_; }
  std::FILE* Handle() const { return file_.get(); }

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::unique_ptr<std::FILE, Closer> file_;
  std::uint64_t size_ = 0;
};

// The text after the last '\' or '/'.
std::u16string FileName(const std::u16string& path);

}  // namespace ftppush
