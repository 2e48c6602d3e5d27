// The plain FTP transport of CFtpUploader, over the netmanager handles.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>

#include <boost/log/trivial.hpp>

#include "ftppush/netmanager/handles.h"
#include "ftppush/netmanager/network_exception.h"
#include "ftppush/upload/ftp_uploader.h"
#include "ftppush/upload/local_file.h"
#include "ftppush/upload/remote_path.h"

namespace ftppush {
namespace {

constexpr std::size_t kBufferSize = 1024 * 1024;
constexpr std::size_t kMinChunk = 512;

struct AlignedDelete {
  void operator()(std::byte* p) const { ::operator delete[](p, std::align_val_t{32}); }
};

// The chunk follows the time of one read-write-notify step.
std::size_t NextChunkSize(std::size_t chunk, std::chrono::milliseconds elapsed) {
  if (elapsed.count() > 500 && chunk > kMinChunk)
    chunk /= 2;
  else if (elapsed.count() < 100 && chunk < kBufferSize)
    chunk *= 2;
  else
    chunk = chunk * 3 / 2;
  return std::clamp(chunk, kMinChunk, kBufferSize);
}

// Every level of `parent` ("pub", "pub/a", "pub/a/b"); errors are ignored, since the directory
// usually exists, and one that really cannot be made shows up when the file is opened.
void CreateParentDirectories(netmanager::CFtpConnection& connection, const std::u16string& parent) {
  if (parent.empty()) return;
  std::size_t position = 0;
  for (;;) {
    const auto slash = parent.find(u'/', position + 1);
    const std::u16string level = parent.substr(0, slash);
    if (!level.empty() && level != u"/") {
      try {
        netmanager::CreateDirectory(connection, level);
      } catch (const netmanager::NetworkException& e) {
        BOOST_LOG_TRIVIAL(debug) << "ftppush: MKD of a remote directory failed (ignored): " << e.what();
      }
    }
    if (slash == std::u16string::npos) return;
    position = slash;
  }
}

}  // namespace

void CFtpUploader::RunFtp(const std::u16string& host, const std::u16string& remoteDirectory,
                          const std::u16string& localBaseDirectory,
                          const std::vector<std::u16string>& files, bool passive) {
  const std::vector<std::u16string> remotePaths = StartUpload(remoteDirectory, localBaseDirectory, files);
  const auto session = netmanager::OpenSession(u"BrimlowFtpUploader");
  const auto connection = netmanager::Connect(session, host, port_, user_, password_,
                                              passive ? netmanager::INTERNET_FLAG_PASSIVE : 0,
                                              netmanager::CFtpClient::kDefaultTimeout,
                                              [this] { return CancelRequested(); });

  const std::unique_ptr<std::byte[], AlignedDelete> buffer(
      new (std::align_val_t{32}) std::byte[kBufferSize]());
  std::size_t chunk = kMinChunk;

  for (unsigned index = 1; index <= files.size(); ++index) {
    std::optional<CLocalFile> started = StartFile(index, files[index - 1]);
    if (!started) break;
    CLocalFile& local = *started;

    const std::u16string& remotePath = remotePaths[index - 1];
    CreateParentDirectories(*connection, RemoteParent(remotePath));
    netmanager::CFtpFile remote(connection);
    try {
      netmanager::OpenFile(remote, remotePath);
    } catch (const netmanager::NetworkException& e) {
      throw netmanager::NetworkExceptionOpenFile(e);
    }

    std::uint64_t sent = 0, received = 0;
    while (!CancelRequested()) {
      const auto start = std::chrono::steady_clock::now();
      const std::size_t read = std::fread(buffer.get(), 1, chunk, local.Handle());
      if (read == 0) {
        if (std::ferror(local.Handle())) local.ThrowReadError(errno);
        break;
      }
      remote.Write(std::span(buffer.get(), read));
      sent += read;
      // The bar shows what reached the server: socket buffers hold megabytes on a fast link.
      received = sent - std::min(sent, remote.Unacknowledged());
      fileProgress(received, local.Size());
      chunk = NextChunkSize(chunk, std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start));
    }
    if (CancelRequested()) {
      // What was sent stays on the server, as the user chose; `remote` drops the upload without
      // waiting for the server's verdict.
      fileFinished(index);
      break;
    }
    remote.Close();
    if (received < sent) fileProgress(sent, local.Size());  // the server's reply says it has all
    FinishFile(index, local, sent, netmanager::FileSize(*connection, remotePath));
  }
  uploadFinished();
}

}  // namespace ftppush
