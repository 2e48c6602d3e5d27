#pragma once
// A Chromium browser process driven over its DevTools pipe: started with --remote-debugging-pipe,
// it reads protocol messages on its fd 3 and writes them on its fd 4, which are our sockets here.
// It ends with its owner: at destruction (its pipe closes; a kill when it lingers), and when the
// owning process dies however it dies (a parent-death signal, and the pipe's end).
//
// Threads: any one thread; the parent-death signal follows the thread that started the process, so
// that thread must outlive it.

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace cef::devtools {

struct ChromiumOptions {
  std::filesystem::path userDataDir;  // the profile folder; must be given
  bool headless = false;
  std::vector<std::string> switches;  // further command-line switches
};

class ChromiumProcess {
 public:
  // The environment variable that names another Chromium program (Google Chrome, say).
  static constexpr char kProgramVariable[] = "BRIMLOW_CHROMIUM";

  // Throws std::runtime_error naming what is missing when no program is found or it cannot start.
  explicit ChromiumProcess(const ChromiumOptions& options);
  ~ChromiumProcess();
  ChromiumProcess(const ChromiumProcess&) = delete;
  ChromiumProcess& operator=(const ChromiumProcess&) = delete;

  pid_t pid() const { return pid_; }
  int commandFd() const { return commandFd_; }  // we write commands here
  int messageFd() const { return messageFd_; }  // and read answers and events here

  // $BRIMLOW_CHROMIUM when set, else `chromium` on PATH; throws std::runtime_error naming both.
  static std::filesystem::path FindProgram();

 private:
  pid_t pid_ = -1;
  int commandFd_ = -1;
  int messageFd_ = -1;
};

}  // namespace cef::devtools
