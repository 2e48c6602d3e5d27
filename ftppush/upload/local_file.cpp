/*
 * Opens a local file for reading and accepts only regular files. The type is checked on the open
 * descriptor, and the size is taken from that same open file, so both describe one file even if
 * the path is replaced meanwhile. Failures to open or read end in a translated error that names
 * the file without its folders.
 */
#include "ftppush/upload/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/log/trivial.hpp>

#include "ftppush/upload/ftp_uploader.h"
#include "platform/text_conversion.h"

namespace ftppush {
namespace {

// O_NONBLOCK: opening a FIFO without a writer would wait for one. Cleared again for reading.
std::FILE* OpenRegularFile(const std::u16string& path) {
  const int fd = ::open(platform::Utf16ToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    ::close(fd);
    return nullptr;
  }
  // After a successful fdopen the stream owns the descriptor, so it is closed here only when
  // fdopen fails.
  std::FILE* file = ::fdopen(fd, "rb");
  if (!file) ::close(fd);
  return file;
}

}  // namespace

CLocalFile::CLocalFile(const std::u16string& path) : path_(path), file_(OpenRegularFile(path)) {
  struct stat status {};
  // A throw here still closes an opened stream, because file_ is already constructed.
  if (!file_ || ::fstat(::fileno(file_.get()), &status) != 0)
    ThrowTranslated(u"IDS_FTP_UPLOADER_ERR_CAN_NOT_OPEN_SOURCE_FILE", {{u"{FILE}", FileName(path)}});
  size_ = static_cast<std::uint64_t>(status.st_size);
}

void CLocalFile::ThrowReadError(int error) const {
  BOOST_LOG_TRIVIAL(error) << "ftppush: reading " << platform::Utf16ToUtf8(path_) << " failed: " << std::strerror(error);
  ThrowTranslated(u"IDS_FTP_UPLOADER_ERR_READ_SOURCE_FILE", {{u"{FILE}", FileName(path_)}});
}

std::u16string FileName(const std::u16string& path) {
  const auto slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace ftppush
