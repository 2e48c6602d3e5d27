// The plain FTP transport, over the netmanager handles.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <utility>

#include <boost/log/trivial.hpp>

#include "ftppush/netmanager/handles.h"
#include "ftppush/netmanager/network_exception.h"
#include "ftppush/upload/transport.h"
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

class FtpTransport : public Transport {
 public:
  FtpTransport(const Login& login, bool passive, Events events)
      : events_(std::move(events)),
        connection_(netmanager::Connect(netmanager::OpenSession(u"BrimlowFtpUploader"), login.host, login.port,
                                        login.user, login.password,
                                        passive ? netmanager::INTERNET_FLAG_PASSIVE : 0,
                                        netmanager::CFtpClient::kDefaultTimeout, events_.cancelled)),
        buffer_(new (std::align_val_t{32}) std::byte[kBufferSize]()) {}

  std::uint64_t Store(const CLocalFile& local, const std::u16string& remotePath) override {
    CreateParentDirectories(*connection_, RemoteParent(remotePath));
    netmanager::CFtpFile remote(connection_);
    try {
      netmanager::OpenFile(remote, remotePath);
    } catch (const netmanager::NetworkException& e) {
      throw netmanager::NetworkExceptionOpenFile(e);
    }
    std::uint64_t sent = 0, received = 0;
    while (!events_.cancelled()) {
      const auto start = std::chrono::steady_clock::now();
      const std::size_t read = std::fread(buffer_.get(), 1, chunk_, local.Handle());
      if (read == 0) {
        if (std::ferror(local.Handle())) local.ThrowReadError(errno);
        break;
      }
      remote.Write(std::span(buffer_.get(), read));
      sent += read;
      // The bar shows what reached the server: socket buffers hold megabytes on a fast link.
      received = sent - std::min(sent, remote.Unacknowledged());
      events_.progress(received);
      chunk_ = NextChunkSize(chunk_, std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start));
    }
    // On a cancel what was sent stays on the server, as the user chose; `remote` drops the upload
    // without waiting for the server's verdict.
    if (events_.cancelled()) return sent;
    remote.Close();
    if (received < sent) events_.progress(sent);  // the server's reply says it has all
    return sent;
  }

  std::optional<std::uint64_t> StoredSize(const std::u16string& remotePath) override {
    return netmanager::FileSize(*connection_, remotePath);
  }

 private:
  Events events_;
  std::shared_ptr<netmanager::CFtpConnection> connection_;
  std::unique_ptr<std::byte[], AlignedDelete> buffer_;
  std::size_t chunk_ = kMinChunk;
};

}  // namespace

std::unique_ptr<Transport> ConnectFtp(const Transport::Login& login, bool passive, Transport::Events events) {
  return std::make_unique<FtpTransport>(login, passive, std::move(events));
}

}  // namespace ftppush
