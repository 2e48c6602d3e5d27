#include "cef/devtools/chromium_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/log/trivial.hpp>

#include "platform/program_launch.h"

namespace cef::devtools {
namespace {

using namespace std::chrono_literals;

// How long a Chromium whose pipe closed may take to end before it is killed.
constexpr auto kEndingTime = 5s;

// Whether the child ended within `time`, reaped.
bool Ended(pid_t pid, std::chrono::milliseconds time) {
  try {
    return platform::WaitForProgram(pid, time).has_value();
  } catch (const std::system_error& e) {
    BOOST_LOG_TRIVIAL(warning) << "Chromium's end: " << e.what();
    return true;  // not ours to wait for any more
  }
}

}  // namespace

std::filesystem::path ChromiumProcess::FindProgram() {
  if (const char* chosen = std::getenv(kProgramVariable); chosen && *chosen) {
    if (access(chosen, X_OK) != 0) {
      throw std::runtime_error(std::string(kProgramVariable) + " names " + chosen + ", which is no program to run");
    }
    return chosen;
  }
  std::filesystem::path found = platform::FindInPath("chromium");
  if (found.empty()) {
    throw std::runtime_error(std::string("No Chromium found: install the chromium package, or name the program in ") +
                             kProgramVariable);
  }
  return found;
}

ChromiumProcess::ChromiumProcess(const ChromiumOptions& options) {
  if (options.userDataDir.empty()) throw std::invalid_argument("Chromium needs a profile folder");
  const std::filesystem::path program = FindProgram();
  std::vector<std::string> args{program.string(), "--remote-debugging-pipe",
                                "--user-data-dir=" + options.userDataDir.string(), "--no-first-run",
                                "--no-default-browser-check"};
  if (options.headless) args.push_back("--headless=new");
  if (geteuid() == 0) {
    // Chromium refuses to run as root with its sandbox.
    BOOST_LOG_TRIVIAL(warning) << "Chromium runs as root: its sandbox is off";
    args.push_back("--no-sandbox");
  }
  args.insert(args.end(), options.switches.begin(), options.switches.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int commands[2];  // [ours, its fd 3]
  int messages[2];  // [ours, its fd 4]
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0) {
    throw std::system_error(errno, std::generic_category(), "socketpair");
  }
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, messages) != 0) {
    const int error = errno;
    close(commands[0]);
    close(commands[1]);
    throw std::system_error(error, std::generic_category(), "socketpair");
  }
  // Chromium's own chatter stays off our standard output and error.
  const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  const pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Only async-signal-safe calls from here to exec.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the owner died before the signal was set
    if (dup2(commands[1], 3) < 0 || dup2(messages[1], 4) < 0) _exit(127);
    if (null >= 0 && (dup2(null, 1) < 0 || dup2(null, 2) < 0)) _exit(127);
    close_range(5, ~0U, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const int forkError = errno;
  if (null >= 0) close(null);
  close(commands[1]);
  close(messages[1]);
  commandFd_ = commands[0];
  messageFd_ = messages[0];
  if (pid_ < 0) {
    close(commandFd_);
    close(messageFd_);
    throw std::system_error(forkError, std::generic_category(), "fork");
  }
}

ChromiumProcess::~ChromiumProcess() {
  close(commandFd_);  // its pipe's end asks Chromium to end
  if (!Ended(pid_, kEndingTime)) {
    BOOST_LOG_TRIVIAL(warning) << "Chromium did not end within " << kEndingTime.count() << " s of its pipe's close: killed";
    kill(pid_, SIGKILL);
    Ended(pid_, kEndingTime);
  }
  close(messageFd_);
}

}  // namespace cef::devtools
