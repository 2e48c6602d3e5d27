#pragma once
// tests/support/test_server.py on 127.0.0.1: pages, a 401 page, redirects and a proxy asking for
// credentials. Without the engine, for the tests that drive a browser themselves.

#include <string>

#include <sys/types.h>

namespace cefengine::testing {

class TestServer {
 public:
  // Throws std::runtime_error when the server does not start.
  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const;
  // The same server as another site (localhost is not 127.0.0.1).
  std::string OtherSiteUrl(const std::string& path) const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace cefengine::testing
