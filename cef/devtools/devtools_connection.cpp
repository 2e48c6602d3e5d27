/*
 * Sends JSON commands on one descriptor and matches the answers read from another to the futures
 * waiting for them. Send files a promise under the command's id; the reader thread cuts the
 * incoming bytes into messages, and Deliver settles the promise with that id or hands an event to
 * the listener. Callers and reader share the promises and the closed flag under one mutex. Closing
 * is final: once FailPending has run, Send fails without writing.
 */
#include "cef/devtools/devtools_connection.h"

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/log/trivial.hpp>

namespace cef::devtools {
namespace {

// The whole buffer, or an error; a closed peer is EPIPE rather than SIGPIPE.
bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only a part: if 4 of 10 bytes go, the next round sends the remaining 6.
    const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

DevToolsConnection::DevToolsConnection(int writeFd, int readFd, EventListener listener)
    : writeFd_(writeFd), readFd_(readFd), listener_(std::move(listener)) {
  // The pipe comes before the reader, which polls it; if pipe2 throws, no thread is left to join.
  if (pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
  reader_ = std::thread([this] { Read(); });
}

DevToolsConnection::~DevToolsConnection() {
  const char wake = 0;
  if (write(wakeFds_[1], &wake, 1) != 1) BOOST_LOG_TRIVIAL(error) << "DevTools: could not wake the reader";
  // Joined before the rest: the reader polls wakeFds_, and once it has ended no answer can race
  // with the failing of the promises.
  reader_.join();
  FailPending("The DevTools connection was closed");
  close(wakeFds_[0]);
  close(wakeFds_[1]);
}

std::future<DevToolsConnection::Json> DevToolsConnection::Send(const std::string& method, const Json& params,
                                                               const std::string& sessionId) {
  std::promise<Json> promise;
  std::future<Json> answer = promise.get_future();
  // Held until the promise is in pending_: Deliver takes the same lock, so even an immediate
  // answer finds its id. FailPending cannot slip in between either and miss the new promise.
  std::lock_guard guard(mutex_);
  if (closed_) {
    promise.set_exception(std::make_exception_ptr(DevToolsError(kClosed, "The DevTools connection is closed")));
    return answer;
  }
  const std::int64_t id = nextId_++;
  Json message{{"id", id}, {"method", method}, {"params", params}};
  if (!sessionId.empty()) message["sessionId"] = sessionId;
  // The peer reads whole messages; the lock keeps two writers' bytes apart.
  const std::string text = message.dump() + '\0';
  if (!WriteAll(writeFd_, text.data(), text.size())) {
    promise.set_exception(std::make_exception_ptr(DevToolsError(kClosed, "The DevTools peer is gone")));
    return answer;
  }
  pending_.emplace(id, std::move(promise));
  return answer;
}

nlohmann::json AwaitAnswer(std::future<nlohmann::json>& answer, const std::string& method,
                           std::chrono::milliseconds time) {
  // After a timeout the promise stays in pending_ until a late answer or the close settles it. get
  // rethrows the DevToolsError of a refused command.
  if (answer.wait_for(time) != std::future_status::ready) throw std::runtime_error("Chromium did not answer " + method);
  return answer.get();
}

DevToolsConnection::Json DevToolsConnection::Call(const std::string& method, const Json& params,
                                                  const std::string& sessionId, std::chrono::milliseconds time) {
  auto answer = Send(method, params, sessionId);
  return AwaitAnswer(answer, method, time);
}

void DevToolsConnection::Read() {
  std::string buffer;
  char chunk[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{readFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      BOOST_LOG_TRIVIAL(error) << "DevTools: poll failed: " << std::generic_category().message(errno);
      break;
    }
    // Looked at before the data, so destruction does not wait for a peer that keeps sending.
    if (fds[1].revents != 0) return;  // destruction: it fails what is pending
    const ssize_t n = read(readFd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // A read may end inside a message: from "A\0B\0C", A and B are delivered and C stays in the
    // buffer for the next read.
    for (std::size_t end; (end = buffer.find('\0', start)) != std::string::npos; start = end + 1) {
      Deliver(buffer.substr(start, end - start));
    }
    buffer.erase(0, start);
  }
  FailPending("The DevTools peer closed the connection");
}

void DevToolsConnection::Deliver(const std::string& text) {
  // With exceptions off, bad JSON gives a discarded value, which the object check below turns
  // away.
  const Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) {
    BOOST_LOG_TRIVIAL(warning) << "DevTools: dropped a message that is no JSON object";
    return;
  }
  const std::string sessionId = message.value("sessionId", "");
  if (const auto id = message.find("id"); id != message.end() && id->is_number_integer()) {
    std::promise<Json> promise;
    {
      std::lock_guard guard(mutex_);
      const auto found = pending_.find(id->get<std::int64_t>());
      if (found == pending_.end()) return;
      // Moved out under the lock but settled after it, so a woken caller can Send without waiting
      // for this thread.
      promise = std::move(found->second);
      pending_.erase(found);
    }
    if (const auto error = message.find("error"); error != message.end() && error->is_object()) {
      promise.set_exception(std::make_exception_ptr(
          DevToolsError(error->value("code", 0), error->value("message", std::string("unknown error")))));
    } else {
      promise.set_value(message.value("result", Json::object()));
    }
    return;
  }
  if (const auto method = message.find("method"); method != message.end() && method->is_string() && listener_) {
    try {
      listener_(method->get<std::string>(), message.value("params", Json::object()), sessionId);
    } catch (const std::exception& e) {
      BOOST_LOG_TRIVIAL(error) << "DevTools: the listener of " << method->get<std::string>() << " threw: " << e.what();
    }
  }
}

// May run twice, at the peer's close and at destruction: closed_ keeps new promises out, so the
// second run finds none.
void DevToolsConnection::FailPending(const std::string& why) {
  std::map<std::int64_t, std::promise<Json>> pending;
  {
    std::lock_guard guard(mutex_);
    closed_ = true;
    pending.swap(pending_);
  }
  for (auto& [id, promise] : pending) promise.set_exception(std::make_exception_ptr(DevToolsError(kClosed, why)));
}

}  // namespace cef::devtools
