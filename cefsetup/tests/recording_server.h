#pragma once
// A loopback HTTP server for browser tests, also usable as a proxy: it answers every request with
// the same page and keeps the request lines. Serves on a thread of its own until destroyed.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cefsetup::testing {

class RecordingServer {
 public:
  explicit RecordingServer(std::string page);
  ~RecordingServer();
  RecordingServer(const RecordingServer&) = delete;
  RecordingServer& operator=(const RecordingServer&) = delete;

  int port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The first line of each request so far. Any thread.
  std::vector<std::string> Requests();

 private:
  void Serve();

  const std::string page_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;  // guarded by mutex_
};

}  // namespace cefsetup::testing
