#include "ftppush/upload/ftp_uploader.h"

#include <boost/log/trivial.hpp>

#include "ftppush/netmanager/network_exception.h"
#include "ftppush/upload/local_file.h"

namespace ftppush {

void CFtpUploader::Configure(std::u16string user, std::u16string password, std::uint16_t port,
                             bool secure) {
  user_ = std::move(user);
  password_ = std::move(password);
  port_ = port;
  secure_ = secure;
}

void CFtpUploader::Upload(const std::u16string& host, const std::u16string& remoteDirectory,
                          const std::u16string& localBaseDirectory,
                          const std::vector<std::u16string>& files) {
  {
    std::lock_guard guard(lock_);
    cancelRequested_ = false;
  }
  if (secure_) {
    RunFtps(host, remoteDirectory, localBaseDirectory, files);
    return;
  }
  try {
    RunFtp(host, remoteDirectory, localBaseDirectory, files, true);
  } catch (const netmanager::NetworkExceptionOpenFile& e) {
    BOOST_LOG_TRIVIAL(info) << "ftppush: a remote file cannot be opened in passive mode (" << e.what()
                            << "); the job starts again in active mode";
    RunFtp(host, remoteDirectory, localBaseDirectory, files, false);
  }
}

void CFtpUploader::Cancel() {
  std::lock_guard guard(lock_);
  cancelRequested_ = true;
}

bool CFtpUploader::CancelRequested() {
  std::lock_guard guard(lock_);
  return cancelRequested_;
}

void CFtpUploader::StartUpload(const std::vector<std::u16string>& files) {
  std::uint64_t total = 0;
  for (const auto& file : files) total += CLocalFile(file).Size();
  uploadStarted(static_cast<unsigned>(files.size()), total);
}

}  // namespace ftppush

namespace ftppush {

std::optional<CLocalFile> CFtpUploader::StartFile(unsigned index, const std::u16string& path) {
  if (CancelRequested()) return std::nullopt;
  CLocalFile local(path);
  fileStarted(index, path, local.Size());
  return local;
}

}  // namespace ftppush
