#pragma once
// The netmanager handles of the plain FTP transport, shaped like WinINet's: a session, an FTP
// connection (logged in) and a remote file open for writing. Each is held by a shared pointer and
// keeps its parent alive; each closes its handle when it goes.
//
// Closing a remote file is where the server says whether it kept the file, so CNetworkFile::Close
// reports that as a NetworkException; a destructor cannot, so one that still finds the file open (an
// exception is leaving) drops the upload quietly, and the connection under it is not used again.
//
// Threads: the upload worker; one thread at a time.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "ftppush/netmanager/ftp_client.h"

namespace netmanager {

constexpr std::uint32_t INTERNET_OPEN_TYPE_PRECONFIG = 0;
constexpr std::uint32_t INTERNET_FLAG_PASSIVE = 0x08000000;
constexpr std::uint32_t FTP_TRANSFER_TYPE_BINARY = 0x00000002;

class CNetworkSession {
 public:
  explicit CNetworkSession(std::u16string agent) : agent_(std::move(agent)) {}
  virtual ~CNetworkSession() = default;

  const std::u16string& Agent() const { return agent_; }
  std::uintptr_t Context() const { return context_; }

 private:
  const std::uintptr_t context_ = 0;
  std::u16string agent_;
};

class CNetworkConnection {
 public:
  CNetworkConnection(std::unique_ptr<CFtpClient> client, std::shared_ptr<CNetworkSession> session)
      : client_(std::move(client)), session_(std::move(session)) {}
  virtual ~CNetworkConnection() = default;

  CFtpClient& Client() { return *client_; }
  bool Passive() const { return passive_; }

 protected:
  bool passive_ = true;

 private:
  std::unique_ptr<CFtpClient> client_;
  std::shared_ptr<CNetworkSession> session_;
};

class CFtpConnection : public CNetworkConnection {
 public:
  CFtpConnection(std::unique_ptr<CFtpClient> client, std::shared_ptr<CNetworkSession> session,
                 bool passive)
      : CNetworkConnection(std::move(client), std::move(session)) {
    passive_ = passive;
  }
};

template <class Connection>
class CNetworkFile {
 public:
  explicit CNetworkFile(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
  CNetworkFile(const CNetworkFile&) = delete;
  CNetworkFile& operator=(const CNetworkFile&) = delete;
  virtual ~CNetworkFile() {
    if (open_) connection_->Client().AbortStore();
  }

  // Closes a file already open here (throwing on failure), then opens `path` for writing.
  void OpenForWriting(const std::string& path) {
    Close();
    connection_->Client().OpenStore(path, connection_->Passive());
    open_ = true;
  }
  // InternetWriteFile: all of `data` or an exception.
  void Write(std::span<const std::byte> data) { connection_->Client().Write(data); }
  // Of what was written, the bytes the server's side has not acknowledged yet.
  std::uint64_t Unacknowledged() const { return connection_->Client().UnacknowledgedBytes(); }
  // Completes the file on the server; throws when the server did not keep it.
  void Close() {
    if (!open_) return;
    open_ = false;
    connection_->Client().CloseStore();
  }

 private:
  bool open_ = false;
  std::shared_ptr<Connection> connection_;
};

class CFtpFile : public CNetworkFile<CFtpConnection> {
 public:
  using CNetworkFile<CFtpConnection>::CNetworkFile;
};

// InternetOpenW: this layer needs no proxy or bypass list; the session only names the agent.
std::shared_ptr<CNetworkSession> OpenSession(const std::u16string& agent);
// InternetConnectW with the FTP service: connects and logs in. Flags: INTERNET_FLAG_PASSIVE or 0.
std::shared_ptr<CFtpConnection> Connect(const std::shared_ptr<CNetworkSession>& session,
                                        const std::u16string& server, std::uint16_t port,
                                        const std::u16string& user, const std::u16string& password,
                                        std::uint32_t flags,
                                        std::chrono::milliseconds timeout = CFtpClient::kDefaultTimeout,
                                        CFtpClient::CancelCheck cancelled = {});
// The size the server reports for `path`; nullopt when it has no SIZE command.
std::optional<std::uint64_t> FileSize(CFtpConnection& connection, const std::u16string& path);
// FtpCreateDirectoryW.
void CreateDirectory(CFtpConnection& connection, const std::u16string& path);
// FtpOpenFileW for writing in binary mode.
void OpenFile(CFtpFile& file, const std::u16string& path);

}  // namespace netmanager
