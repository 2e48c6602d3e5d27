/*
 * Speaks FTP over non-blocking sockets: each command is one line sent on the control connection
 * followed by one reply read from it. All poll waits end up in PollUntil, which notices
 * cancellation and deadlines. Refused throws with the reply stored in lastResponse_, while Broken
 * also sets broken_, which makes the destructor leave out QUIT. An upload runs OpenStore, Write,
 * CloseStore; until CloseStore has read the final reply, another command would take that reply for
 * its own.
 */
#include "ftppush/netmanager/ftp_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>

#include <boost/log/trivial.hpp>

#include "ftppush/netmanager/network_exception.h"
#include "ftppush/netmanager/wininet_errors.h"
#include "platform/text_conversion.h"

namespace netmanager {
namespace {

// A reply line longer than this is not FTP.
constexpr std::size_t kMaxLine = 64 * 1024;
// How often a wait looks at the cancel check.
constexpr std::chrono::milliseconds kCancelSlice{100};
// After a failed send on the data connection: how long to wait for the reply that says why.
constexpr std::chrono::seconds kReasonWait{5};

// Resets the caller's descriptor to -1, so overlapping clean-up paths can close the same one twice
// without harm.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Non-blocking, so that waiting happens in PollUntil, where it can be cancelled; close-on-exec
// keeps the descriptor out of programs this process starts.
int NonBlockingSocket(int family) {
  return ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

// The port number of an EPSV reply "229 ... (|||port|)" or of a PASV reply "227 ... h1,h2,h3,h4,p1,p2".
int PortFromReply(const std::string& reply, bool extended) {
  if (extended) {
    const auto open = reply.find("(|||");
    if (open == std::string::npos) return -1;
    int port = -1;
    const char* first = reply.data() + open + 4;
    const auto [end, error] = std::from_chars(first, reply.data() + reply.size(), port);
    // The digits must be followed by '|'. The test for the end of the reply comes first, because
    // end may not be dereferenced there.
    if (error != std::errc() || end == reply.data() + reply.size() || *end != '|') return -1;
    return port > 0 && port < 65536 ? port : -1;
  }
  // Six numbers after the reply code; the last two are the port.
  int numbers[6];
  int found = 0;
  // Starts behind the code and its separator, so that 227 itself is not taken as the first of the
  // six numbers.
  const char* p = reply.data() + std::min<std::size_t>(4, reply.size());
  const char* const end = reply.data() + reply.size();
  while (p < end && found < 6) {
    if (*p < '0' || *p > '9') {
      ++p;
      continue;
    }
    const auto [next, error] = std::from_chars(p, end, numbers[found]);
    if (error != std::errc() || numbers[found] > 255) return -1;
    ++found;
    p = next;
  }
  if (found < 6) return -1;
  // High byte first: 195,80 gives 195 * 256 + 80 = 50000.
  const int port = numbers[4] * 256 + numbers[5];
  return port > 0 ? port : -1;
}

// Shortens only what is logged; lastResponse_ keeps the whole reply.
std::string ForLog(const std::string& line) {
  return line.size() > 512 ? line.substr(0, 512) + "..." : line;
}

// Leaves the port out of the comparison, because a server's data connection comes from another
// port than its control connection.
bool SameAddress(const sockaddr_storage& a, const sockaddr_storage& b) {
  if (a.ss_family != b.ss_family) return false;
  if (a.ss_family == AF_INET6) {
    return std::memcmp(&reinterpret_cast<const sockaddr_in6&>(a).sin6_addr,
                       &reinterpret_cast<const sockaddr_in6&>(b).sin6_addr, sizeof(in6_addr)) == 0;
  }
  return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
         reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
}

}  // namespace

// When this constructor throws, the destructor does not run, so each failure path has to close
// control_ itself.
CFtpClient::CFtpClient(const std::string& host, std::uint16_t port, const std::string& user,
                       const std::string& password, std::chrono::milliseconds timeout,
                       CancelCheck cancelled)
    : timeout_(timeout), cancelled_(std::move(cancelled)) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
    throw NetworkException(ERROR_INTERNET_NAME_NOT_RESOLVED, {});
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);

  DWORD failure = ERROR_INTERNET_CANNOT_CONNECT;
  // Tries the addresses in the resolver's order. Each gets the full time-out: two silent addresses
  // at 60 s take up to 120 s.
  for (const addrinfo* a = addresses.get(); a && control_ < 0; a = a->ai_next) {
    control_ = NonBlockingSocket(a->ai_family);
    if (control_ < 0) continue;
    if (::connect(control_, a->ai_addr, a->ai_addrlen) == 0) break;
    if (errno == EINPROGRESS) {
      bool ready = false;
      try {
        ready = PollUntil(control_, POLLOUT, Clock::now() + timeout_);
      } catch (...) {
        // A cancel must leave the constructor here rather than move on to the next address.
        CloseFd(control_);
        throw;
      }
      int error = 0;
      socklen_t length = sizeof error;
      // Writable only means that the connection attempt has finished; SO_ERROR tells whether it
      // succeeded.
      if (ready && ::getsockopt(control_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0)
        break;
      // Stays set for the rest of the loop, so one address that timed out makes the final error a
      // time-out even if a later one refuses.
      if (!ready) failure = ERROR_INTERNET_TIMEOUT;
    }
    CloseFd(control_);
  }
  if (control_ < 0) throw NetworkException(failure, {});
  BOOST_LOG_TRIVIAL(debug) << "ftp: connected to " << host << " port " << port;

  try {
    // 120: ready in a moment; the greeting's wait is one, however many of them come first.
    const auto greetingDeadline = Clock::now() + timeout_;
    int code = ReadReply(greetingDeadline);
    while (code / 100 == 1) code = ReadReply(greetingDeadline);
    if (code != 220) Refused();
    code = Command("USER " + (user.empty() ? std::string("anonymous") : user));
    // A server that answers USER with 230 has logged the user in already and gets no PASS. The
    // second argument replaces the line in the log.
    if (code == 331) code = Command("PASS " + password, "PASS ****");
    if (code != 230 && code != 202) Refused();
    // Binary type holds for the whole connection, so OpenStore need not set it again; text mode
    // could alter line ends in the file.
    if (Command("TYPE I") != 200) Refused();
  } catch (...) {
    CloseFd(control_);
    throw;
  }
}

CFtpClient::~CFtpClient() {
  CloseFd(data_);
  CloseFd(listener_);
  // After a failure that set broken_, the replies may be out of step or the peer silent, and QUIT
  // could cost another full wait.
  if (control_ >= 0 && !broken_) {
    try {
      Command("QUIT");
    } catch (const std::exception& e) {
      BOOST_LOG_TRIVIAL(debug) << "ftp: QUIT failed: " << e.what();
    }
  }
  CloseFd(control_);
}

void CFtpClient::MakeDirectory(const std::string& path) {
  // Any reply but 257 throws, including the 550 that servers commonly send for a directory that
  // already exists.
  if (Command("MKD " + path) != 257) Refused();
}

std::optional<std::uint64_t> CFtpClient::Size(const std::string& path) {
  const int code = Command("SIZE " + path);
  // 500, 502, 504: the server does not know SIZE (or not with this argument).
  if (code == 500 || code == 502 || code == 504) return std::nullopt;
  // No such file: it holds nothing of it.
  if (code == 550) return 0;
  std::uint64_t size = 0;
  // Skips "213 ", so "213 1048576" gives 1048576. A bare "213" leaves an empty range, which
  // from_chars rejects.
  const char* const first = lastResponse_.data() + std::min<std::size_t>(4, lastResponse_.size());
  const char* const last = lastResponse_.data() + lastResponse_.size();
  if (code != 213 || std::from_chars(first, last, size).ec != std::errc()) Refused();
  return size;
}

void CFtpClient::OpenStore(const std::string& path, bool passive) {
  // Stands before the try block, so a second call throws without closing the upload that is
  // already running.
  if (data_ >= 0 || listener_ >= 0) throw NetworkException(ERROR_INTERNET_INCORRECT_HANDLE_STATE, {});
  try {
    // Passive mode connects before STOR. Active mode can only listen at this point, because the
    // server connects once it has STOR.
    if (passive)
      data_ = OpenPassiveData();
    else
      listener_ = ListenForActiveData();
    const int code = Command("STOR " + path);
    // These are preliminary replies; the final one for this STOR is left for CloseStore to read.
    if (code != 125 && code != 150) Refused();
    if (!passive) {
      sockaddr_storage server{};
      socklen_t length = sizeof server;
      if (::getpeername(control_, reinterpret_cast<sockaddr*>(&server), &length) != 0)
        Broken(ERROR_INTERNET_CONNECTION_ABORTED);
      // One deadline covers all rounds, so refused connections from other addresses cannot prolong
      // the wait.
      const auto deadline = Clock::now() + timeout_;
      while (data_ < 0) {
        WaitFor(listener_, POLLIN, deadline);
        sockaddr_storage peer{};
        length = sizeof peer;
        data_ = ::accept4(listener_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (data_ < 0) {
          // The pending connection can vanish between poll and accept; that counts as nothing
          // having arrived yet.
          if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
          Broken(ERROR_INTERNET_CANNOT_CONNECT);
        }
        // Anyone may connect to the port we named; only the server gets the file.
        if (!SameAddress(peer, server)) {
          BOOST_LOG_TRIVIAL(warning) << "ftp: a data connection from another address than the server's was refused";
          CloseFd(data_);
        }
      }
      CloseFd(listener_);
    }
  } catch (...) {
    CloseFd(data_);
    CloseFd(listener_);
    throw;
  }
}

// SIOCOUTQ is Linux's count of bytes still in the socket's send queue, sent or not, that the peer
// has not acknowledged. A failed query also reads as 0.
std::uint64_t CFtpClient::UnacknowledgedBytes() const {
  int queued = 0;
  if (data_ < 0 || ::ioctl(data_, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::uint64_t>(queued);
}

// Returns once the kernel has taken all the bytes, which is earlier than the server receiving
// them.
void CFtpClient::Write(std::span<const std::byte> data) {
  if (data_ < 0) throw NetworkException(ERROR_INTERNET_INCORRECT_HANDLE_STATE, {});
  try {
    SendAll(data_, data);
  } catch (const NetworkException& e) {
    // Time-outs and cancellation pass straight through; only a connection ended by the other side
    // can have a reply that explains it.
    if (e.Code() != ERROR_INTERNET_CONNECTION_RESET && e.Code() != ERROR_INTERNET_CONNECTION_ABORTED) throw;
    // The server ended the data connection: its reply, if one comes, says why.
    CloseFd(data_);
    int code = 0;
    try {
      // The shorter of the two waits: a 60 s time-out gives 5 s here, a 2 s one gives 2 s.
      code = ReadReply(Clock::now() + std::min<std::chrono::milliseconds>(timeout_, kReasonWait));
    } catch (const NetworkException& noReason) {
      BOOST_LOG_TRIVIAL(debug) << "ftp: no reply after the data connection ended: " << noReason.what();
    }
    // A reply of 400 or above replaces the socket error. With no reply, code is still 0 and the
    // original exception goes on. SendAll has set broken_ in either case.
    if (code >= 400) Refused();
    throw;
  }
}

void CFtpClient::CloseStore() {
  if (data_ < 0) throw NetworkException(ERROR_INTERNET_INCORRECT_HANDLE_STATE, {});
  // Closing the data connection is what marks the end of the file, so it must precede ReadReply;
  // otherwise both sides would wait for each other.
  CloseFd(data_);
  const int code = ReadReply();
  if (code != 226 && code != 250) Refused();
}

// The final reply of the dropped STOR is not read and could still arrive, which would put later
// replies one behind; hence broken_.
void CFtpClient::AbortStore() noexcept {
  CloseFd(data_);
  CloseFd(listener_);
  broken_ = true;
}

int CFtpClient::Command(const std::string& line, const std::string& logged) {
  // A line break inside a path would make the server see a second command. The explicit length 3
  // keeps the NUL in the searched set.
  if (line.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw NetworkException(ERROR_INVALID_PARAMETER, {});
  BOOST_LOG_TRIVIAL(debug) << "ftp> " << ForLog(logged.empty() ? line : logged);
  const std::string wire = line + "\r\n";
  SendAll(control_, std::as_bytes(std::span(wire)));
  return ReadReply();
}

int CFtpClient::ReadReply() { return ReadReply(Clock::now() + timeout_); }

// The single deadline covers all lines of the reply, so a slow server gains no time by sending one
// more line.
int CFtpClient::ReadReply(Clock::time_point deadline) {
  std::string line = ReadLine(deadline, kMaxReply);
  std::string text = line;
  // A multi-line reply "123-..." ends with a line starting "123 ".
  if (line.size() >= 4 && line[3] == '-') {
    // For "220-Welcome" the end is the first line starting with "220 "; lines in between may hold
    // anything.
    const std::string end = line.substr(0, 3) + ' ';
    do {
      // Checked here too, not only by the line's room: empty lines would still fit in none.
      if (text.size() >= kMaxReply) {
        BOOST_LOG_TRIVIAL(debug) << "ftp: the server's reply is too long: " << ForLog(text);
        Broken(ERROR_HTTP_INVALID_SERVER_RESPONSE);
      }
      // Passing only the room that is left makes the limit apply to the whole reply rather than to
      // each line.
      line = ReadLine(deadline, kMaxReply - text.size());
      text += '\n' + line;
    } while (line.compare(0, 4, end) != 0);
  }
  // Stored before the code is checked, for Refused, PortFromReply and Size to use; the next reply
  // overwrites it.
  lastResponse_ = text;
  BOOST_LOG_TRIVIAL(debug) << "ftp< " << ForLog(text);
  int code = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + std::min<std::size_t>(3, text.size()), code);
  // All three characters must be used up, so "22 x" fails after two digits. The range check also
  // stops "-12", which from_chars accepts as a number.
  if (error != std::errc() || end != text.data() + 3 || code < 100 || code > 599)
    Broken(ERROR_HTTP_INVALID_SERVER_RESPONSE);
  return code;
}

// Returns one line without its line end. Bytes behind it stay in input_, since one recv may bring
// the start of the next reply too.
std::string CFtpClient::ReadLine(Clock::time_point deadline, std::size_t room) {
  const std::size_t limit = std::min(kMaxLine, room);
  for (;;) {
    const auto newline = input_.find('\n');
    // A newline beyond the limit does not count: input_ is then longer than the limit as well, and
    // the check below ends the connection.
    if (newline != std::string::npos && newline <= limit) {
      std::string line = input_.substr(0, newline);
      input_.erase(0, newline + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    if (input_.size() > limit) {
      BOOST_LOG_TRIVIAL(debug) << "ftp: the server's reply is too long: " << ForLog(input_);
      Broken(ERROR_HTTP_INVALID_SERVER_RESPONSE);
    }
    WaitFor(control_, POLLIN, deadline);
    char buffer[4096];
    const ssize_t got = ::recv(control_, buffer, sizeof buffer, 0);
    if (got > 0) {
      input_.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    // A recv of 0 is an orderly close by the server, reported as aborted because a reply was still
    // expected.
    Broken(got < 0 && errno == ECONNRESET ? ERROR_INTERNET_CONNECTION_RESET
                                          : ERROR_INTERNET_CONNECTION_ABORTED);
  }
}

// Throws whatever reply was read last, so it has to be called before another command is sent.
void CFtpClient::Refused() {
  throw NetworkException(ERROR_INTERNET_EXTENDED_ERROR, platform::Utf8ToUtf16(lastResponse_));
}

void CFtpClient::Broken(DWORD code) {
  broken_ = true;
  throw NetworkException(code, {});
}

void CFtpClient::SendAll(int fd, std::span<const std::byte> data) {
  while (!data.empty()) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default.
    const ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent >= 0) {
      data = data.subspan(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // Each blocked send starts a new time-out, so the limit applies to a stall and not to the
      // whole transfer.
      WaitFor(fd, POLLOUT);
      continue;
    }
    // EPIPE becomes the aborted code; Write looks for both codes when it asks the server for a
    // reason.
    Broken(errno == ECONNRESET ? ERROR_INTERNET_CONNECTION_RESET : ERROR_INTERNET_CONNECTION_ABORTED);
  }
}

void CFtpClient::WaitFor(int fd, short events) { WaitFor(fd, events, Clock::now() + timeout_); }

void CFtpClient::WaitFor(int fd, short events, Clock::time_point deadline) {
  if (!PollUntil(fd, events, deadline)) Broken(ERROR_INTERNET_TIMEOUT);
  // Errors and hang-ups show up in the recv or send that follows.
}

bool CFtpClient::PollUntil(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Asked before the deadline is looked at, so a cancel wins when both apply, and at least once
    // even if the deadline has passed.
    if (cancelled_ && cancelled_()) Broken(ERROR_INTERNET_OPERATION_CANCELLED);
    // Rounded up, so 0.4 ms left becomes a 1 ms poll instead of an early time-out.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, events, 0};
    // With 250 ms left and nothing happening, the polls last about 100, 100 and 50 ms, with a
    // cancel check before each.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min(left, kCancelSlice).count()));
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) Broken(ERROR_INTERNET_INTERNAL_ERROR);
  }
}

// Tries EPSV first and turns to PASV only after a 5xx reply, which epsvRefused_ remembers for
// later uploads. A 229 without a readable port does not lead to PASV; it ends in Refused.
int CFtpClient::OpenPassiveData() {
  int port = -1;
  if (!epsvRefused_) {
    const int code = Command("EPSV");
    if (code == 229) port = PortFromReply(lastResponse_, true);
    else if (code / 100 == 5) epsvRefused_ = true;
    else Refused();
  }
  if (port < 0 && epsvRefused_) {
    if (Command("PASV") != 227) Refused();
    port = PortFromReply(lastResponse_, false);
  }
  if (port < 0) Refused();

  // The data connection goes to the peer of the control connection, whatever address the reply named.
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(control_, reinterpret_cast<sockaddr*>(&peer), &length) != 0)
    Broken(ERROR_INTERNET_CONNECTION_ABORTED);
  if (peer.ss_family == AF_INET6)
    reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port = htons(static_cast<std::uint16_t>(port));
  else
    reinterpret_cast<sockaddr_in*>(&peer)->sin_port = htons(static_cast<std::uint16_t>(port));

  int fd = NonBlockingSocket(peer.ss_family);
  if (fd < 0) Broken(ERROR_INTERNET_INTERNAL_ERROR);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&peer), length) != 0 && errno != EINPROGRESS) {
    CloseFd(fd);
    // Thrown without Broken, since a data port that cannot be reached leaves the control
    // connection in step.
    throw NetworkException(ERROR_INTERNET_CANNOT_CONNECT, {});
  }
  try {
    WaitFor(fd, POLLOUT);
  } catch (...) {
    CloseFd(fd);
    throw;
  }
  int error = 0;
  socklen_t errorLength = sizeof error;
  // As in the constructor, writability alone does not prove that the connection was made.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) != 0 || error != 0) {
    CloseFd(fd);
    throw NetworkException(ERROR_INTERNET_CANNOT_CONNECT, {});
  }
  return fd;
}

int CFtpClient::ListenForActiveData() {
  // Listen on the address the server sees us at.
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(control_, reinterpret_cast<sockaddr*>(&local), &length) != 0)
    Broken(ERROR_INTERNET_INTERNAL_ERROR);
  const bool v6 = local.ss_family == AF_INET6;
  // Port 0 lets the kernel pick a free one; the getsockname after listen reads which it was.
  if (v6)
    reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = 0;
  else
    reinterpret_cast<sockaddr_in*>(&local)->sin_port = 0;
  int fd = NonBlockingSocket(local.ss_family);
  // The chain stops at the first failure, perhaps with fd still -1, which CloseFd accepts.
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    CloseFd(fd);
    Broken(ERROR_INTERNET_INTERNAL_ERROR);
  }
  char address[INET6_ADDRSTRLEN] = {};
  const void* raw = v6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&local)->sin6_addr)
                       : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&local)->sin_addr);
  ::inet_ntop(local.ss_family, raw, address, sizeof address);
  const unsigned port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&local)->sin6_port
                                 : reinterpret_cast<sockaddr_in*>(&local)->sin_port);
  try {
    int code = 0;
    if (!eprtRefused_) {
      code = Command("EPRT |" + std::string(v6 ? "2" : "1") + "|" + address + "|" + std::to_string(port) + "|");
      // Only IPv4 can fall back, because PORT has room for just four address bytes; for IPv6 a 5xx
      // goes on to Refused.
      if (code / 100 == 5 && !v6) eprtRefused_ = true;
    }
    if (eprtRefused_) {
      std::string numbers = address;
      std::replace(numbers.begin(), numbers.end(), '.', ',');
      // The port is split into high and low byte: 50000 is sent as 195,80.
      code = Command("PORT " + numbers + "," + std::to_string(port / 256) + "," + std::to_string(port % 256));
    }
    if (code != 200) Refused();
  } catch (...) {
    CloseFd(fd);
    throw;
  }
  return fd;
}

}  // namespace netmanager
