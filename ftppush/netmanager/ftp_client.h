#pragma once
// A small FTP client (RFC 959, RFC 2428): one control connection, logged in with binary transfers,
// directory creation and uploads over passive or active data connections. It is the engine under
// the netmanager handles, the part WinINet plays on Windows.
//
// - Failures throw NetworkException: a refused command carries ERROR_INTERNET_EXTENDED_ERROR and the
//   server's reply; socket failures carry the matching WinINet code.
// - Every wait (connect, accept, send, a whole reply however slowly it trickles in, the greeting
//   however many "120" replies come first) ends after the time-out given at construction with
//   ERROR_INTERNET_TIMEOUT, so a server that goes silent or drips cannot hold the job for ever; a
//   reply larger than kMaxReply ends it too.
// - A cancel check, asked at least every 100 ms of any wait, ends the wait with
//   ERROR_INTERNET_OPERATION_CANCELLED.
// - A passive data connection goes to the control connection's peer address and takes only the port
//   from the EPSV or PASV reply: servers behind NAT name private addresses, and a hostile server
//   could otherwise steer the connection elsewhere. An active data connection is taken only from
//   that peer's address.
// - Commands and replies are logged at debug severity; the password never is.
//
// Threads: one thread at a time (the upload worker); the class holds no lock.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "platform/types.h"

namespace netmanager {

class CFtpClient {
 public:
  // How long any single wait may last unless a caller chooses otherwise.
  static constexpr std::chrono::milliseconds kDefaultTimeout{60'000};
  // The most a reply, all its lines together, may hold.
  static constexpr std::size_t kMaxReply = 256 * 1024;
  // True when the job was cancelled; called on the client's thread.
  using CancelCheck = std::function<bool()>;

  // Connects to `host` (a name or address) at `port` and logs in as `user`; anonymous when empty.
  CFtpClient(const std::string& host, std::uint16_t port, const std::string& user,
             const std::string& password, std::chrono::milliseconds timeout = kDefaultTimeout,
             CancelCheck cancelled = {});
  CFtpClient(const CFtpClient&) = delete;
  CFtpClient& operator=(const CFtpClient&) = delete;
  // Says QUIT unless the connection broke; never throws.
  ~CFtpClient();

  void MakeDirectory(const std::string& path);
  // The size the server reports (SIZE); 0 for a file it does not have (550), nullopt when it does
  // not know the command.
  std::optional<std::uint64_t> Size(const std::string& path);

  // Starts an upload of `path`: opens the data connection and sends STOR. One at a time.
  void OpenStore(const std::string& path, bool passive);
  // A data connection the server ends is reported with the reply it sent on the control
  // connection, when one comes (552 for a full disk, ...).
  void Write(std::span<const std::byte> data);
  // Bytes written to the data connection that the server's side has not yet acknowledged; 0 when
  // none is open. Loopback and fast links buffer megabytes, so what was written says little.
  std::uint64_t UnacknowledgedBytes() const;
  // Ends the upload: closes the data connection and waits for the server's final reply, which
  // throws when the server did not keep the file.
  void CloseStore();
  // Drops an upload on a path that is leaving with an error; the connection is not used again.
  void AbortStore() noexcept;

  // The server's last reply, lines joined with "\n".
  const std::string& LastResponse() const { return lastResponse_; }

 private:
  int Command(const std::string& line, const std::string& logged = {});
  using Clock = std::chrono::steady_clock;
  int ReadReply();
  int ReadReply(Clock::time_point deadline);
  std::string ReadLine(Clock::time_point deadline, std::size_t room);
  [[noreturn]] void Refused();
  [[noreturn]] void Broken(DWORD code);
  void SendAll(int fd, std::span<const std::byte> data);
  void WaitFor(int fd, short events);
  void WaitFor(int fd, short events, Clock::time_point deadline);
  // False when the deadline passed first.
  bool PollUntil(int fd, short events, Clock::time_point deadline);
  int OpenPassiveData();
  int ListenForActiveData();

  std::chrono::milliseconds timeout_;
  CancelCheck cancelled_;
  int control_ = -1;
  int data_ = -1;
  int listener_ = -1;
  bool broken_ = false;
  bool epsvRefused_ = false;
  bool eprtRefused_ = false;
  std::string input_;  // control bytes read but not yet taken as lines
  std::string lastResponse_;
};

}  // namespace netmanager
