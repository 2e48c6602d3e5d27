#pragma once
// The engine tests' loopback HTTP server (cef/engine/tests/support/test_server.py) for the tests
// against the real Chromium, which do without the engine's test support and its Qt. A target that
// uses it defines BRIMLOW_TEST_SERVER_SCRIPT as the script's path.

#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cef::devtools::testing {

// Serves on 127.0.0.1 from construction to destruction.
class TestPages {
 public:
  TestPages() {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(BRIMLOW_TEST_SERVER_SCRIPT), nullptr};
    const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    FILE* in = fdopen(out[0], "r");
    const bool gotPort = in && std::fscanf(in, "%d", &port_) == 1;
    if (in) std::fclose(in);
    if (rc != 0 || !gotPort) throw std::runtime_error("the test server did not start");
  }
  ~TestPages() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  TestPages(const TestPages&) = delete;
  TestPages& operator=(const TestPages&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // The same server as another site.
  std::string OtherSiteUrl(const std::string& path) const {
    return "http://localhost:" + std::to_string(port_) + path;
  }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace cef::devtools::testing
