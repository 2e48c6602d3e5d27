/*
 * Runs the Python test server as a child process and reads its port through a pipe on the child's
 * stdout. The constructor blocks until a number arrives or the output ends, and throws without
 * one. The destructor sends SIGTERM and waits, so no zombie stays.
 */
#include "cef/engine/tests/support/test_server.h"

#include <csignal>
#include <cstdio>
#include <stdexcept>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace cefengine::testing {

TestServer::TestServer() {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>("python3"), const_cast<char*>(BRIMLOW_TEST_SERVER_SCRIPT), nullptr};
  const int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end must go before the read: otherwise a child that exits
  // without printing would leave fscanf waiting forever.
  close(out[1]);
  FILE* in = fdopen(out[0], "r");
  const bool gavePort = rc == 0 && in && std::fscanf(in, "%d", &port_) == 1;
  if (in) std::fclose(in);
  if (!gavePort) {
    if (rc == 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    throw std::runtime_error("the test server did not start");
  }
}

TestServer::~TestServer() {
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

std::string TestServer::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TestServer::OtherSiteUrl(const std::string& path) const {
  return "http://localhost:" + std::to_string(port_) + path;
}

}  // namespace cefengine::testing
