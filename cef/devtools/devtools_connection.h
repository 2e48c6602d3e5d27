#pragma once
// One connection to a browser's DevTools protocol over a pair of file descriptors: JSON messages,
// each ended by a NUL byte. A command gets the next id and its answer comes back through the future
// Send returns; events go to the listener with the session they belong to (empty: the browser's).
//
// Threads: a reader thread of its own delivers answers and calls the listener, which must not
// wait there for an answer. Send may be called from any thread. When the peer closes its end, or
// at destruction, answers still due fail with DevToolsError.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

namespace cef::devtools {

// A command the browser refused (its error code and message), or a connection that ended.
class DevToolsError : public std::runtime_error {
 public:
  DevToolsError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

// An answer Send gave, waited for up to `time`; std::runtime_error naming the method when none came.
nlohmann::json AwaitAnswer(std::future<nlohmann::json>& answer, const std::string& method,
                           std::chrono::milliseconds time = std::chrono::seconds(15));

class DevToolsConnection {
 public:
  using Json = nlohmann::json;
  using EventListener = std::function<void(const std::string& method, const Json& params, const std::string& sessionId)>;

  // Code of the DevToolsError that ends answers no longer due from the peer.
  static constexpr int kClosed = -1;

  // Writes commands to writeFd, a socket (a gone peer is then an error rather than SIGPIPE), and
  // reads from readFd; neither is closed here.
  DevToolsConnection(int writeFd, int readFd, EventListener listener);
  ~DevToolsConnection();
  DevToolsConnection(const DevToolsConnection&) = delete;
  DevToolsConnection& operator=(const DevToolsConnection&) = delete;

  // How long Chromium may take to answer a command.
  static constexpr std::chrono::seconds kAnswerTime{15};

  // The command's result object, or DevToolsError.
  std::future<Json> Send(const std::string& method, const Json& params = Json::object(),
                         const std::string& sessionId = {});
  // Send's answer, waited for: never on the reader thread.
  Json Call(const std::string& method, const Json& params = Json::object(), const std::string& sessionId = {},
            std::chrono::milliseconds time = kAnswerTime);

 private:
  void Read();
  void Deliver(const std::string& text);
  void FailPending(const std::string& why);

  const int writeFd_;
  const int readFd_;
  const EventListener listener_;
  int wakeFds_[2] = {-1, -1};  // written at destruction to end the reader's wait

  std::mutex mutex_;
  std::int64_t nextId_ = 1;
  bool closed_ = false;
  std::map<std::int64_t, std::promise<Json>> pending_;  // guarded by mutex_

  std::thread reader_;
};

}  // namespace cef::devtools
