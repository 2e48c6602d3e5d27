#pragma once
// A local file the engine uploads: opened for reading, existing regular files only, with its
// 64-bit size taken when it is opened. Opening never blocks: a FIFO or device is refused before
// anything is read from it.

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
  // Throws cpsutils::error with the translation of "IDS_FTP_UPLOADER_ERR_READ_SOURCE_FILE" for this
  // file, after logging the errno value `error`.
  [[noreturn]] void ThrowReadError(int error) const;

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  std::u16string path_;
  std::unique_ptr<std::FILE, Closer> file_;
  std::uint64_t size_ = 0;
};

// The text after the last '\' or '/'.
std::u16string FileName(const std::u16string& path);

}  // namespace ftppush
