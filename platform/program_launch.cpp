/*
 * Starts a child with posix_spawnp and collects it with waitpid. A caller spawns, may poll with
 * WaitForProgram, and on nullopt can hand the pid to ReapWhenDone. Once a status came back the
 * child is reaped, so its pid must not be waited for again.
 */
#include "platform/program_launch.h"

#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>
#include <thread>

extern char** environ;

namespace platform {

pid_t SpawnProgram(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw std::invalid_argument("SpawnProgram: no program");
  // The pointers borrow the strings of `arguments`, which outlive the call; posix_spawnp needs the
  // closing null.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  if (const int error = posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ)) {
    throw std::system_error(error, std::generic_category(), "cannot start " + arguments[0]);
  }
  return child;
}

std::filesystem::path FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string_view list = path ? path : "";
  while (!list.empty()) {
    const auto colon = list.find(':');
    const std::filesystem::path folder(list.substr(0, colon));
    // A PATH of "/a::/b" tries "/a", skips the empty entry, then tries "/b".
    if (!folder.empty() && access((folder / name).c_str(), X_OK) == 0) return folder / name;
    list.remove_prefix(colon == list.npos ? list.size() : colon + 1);
  }
  return {};
}

std::optional<int> WaitForProgram(pid_t program, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(program, &status, WNOHANG);
    // The child is polled before the clock is read, so a zero timeout still looks once; signal 9
    // yields 137.
    if (done == program) return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
    if (done < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "waitpid");
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void ReapWhenDone(pid_t program) {
  std::thread([program] {
    while (waitpid(program, nullptr, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace platform
