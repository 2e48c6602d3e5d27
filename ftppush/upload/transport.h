#pragma once
// A logged-in connection that stores the files of a job one after another: the part of an upload
// that differs between plain FTP (our own client) and FTPS (libcurl). CFtpUploader runs the job's
// checks and its file loop over one.
//
// Threads: the upload worker. `Events::cancelled` is asked during every wait; a cancel ends Store
// early (plain FTP returns what was sent, FTPS throws), and the uploader takes it for the end.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ftppush/upload/local_file.h"

namespace ftppush {

class Transport {
 public:
  struct Events {
    std::function<bool()> cancelled;
    // Bytes of the file being stored that the server has, as far as the transport can tell.
    std::function<void(std::uint64_t)> progress;
  };
  struct Login {
    std::u16string host;
    std::uint16_t port;
    std::u16string user;
    std::u16string password;
  };

  virtual ~Transport() = default;
  // Sends `local` from its start to `remotePath`, making missing directories; the bytes sent.
  virtual std::uint64_t Store(const CLocalFile& local, const std::u16string& remotePath) = 0;
  // The size the server reports for `remotePath` (0 when it does not have it); nullopt when it
  // cannot report sizes.
  virtual std::optional<std::uint64_t> StoredSize(const std::u16string& remotePath) = 0;
};

// Plain FTP, passive or active data connections. A remote file that cannot be opened throws
// netmanager::NetworkExceptionOpenFile.
std::unique_ptr<Transport> ConnectFtp(const Transport::Login& login, bool passive, Transport::Events events);
// FTPS, TLS on both channels, explicit or implicit (see ftps_transport.cpp for the order tried).
std::unique_ptr<Transport> ConnectFtps(const Transport::Login& login, Transport::Events events);

}  // namespace ftppush
