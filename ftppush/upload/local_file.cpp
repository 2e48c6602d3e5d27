#include "ftppush/upload/local_file.h"

#include <sys/stat.h>

#include "lib/cpsutils/error.h"
#include "libi18nlite/placeholder.h"
#include "libi18nlite/translation.h"
#include "platform/text_conversion.h"

namespace ftppush {

CLocalFile::CLocalFile(const std::u16string& path)
    : file_(std::fopen(platform::Utf16ToUtf8(path).c_str(), "rb")) {
  // Only regular files: a directory opens on Linux but cannot be read as one.
  struct stat status {};
  if (!file_ || ::fstat(::fileno(file_.get()), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw cpsutils::error(libi18nlite::ReplacePlaceholder(
        libi18nlite::Translate(u"IDS_FTP_UPLOADER_ERR_CAN_NOT_OPEN_SOURCE_FILE"), u"{FILE}", FileName(path)));
  }
  size_ = static_cast<std::uint64_t>(status.st_size);
}

std::u16string FileName(const std::u16string& path) {
  const auto slash = path.find_last_of(u"\\/");
  return slash == std::u16string::npos ? path : path.substr(slash + 1);
}

}  // namespace ftppush
