/*
 * Gives browser tests a private environment and the means to observe the engine from outside.
 * ScratchHome redirects the home and XDG directories into a temporary tree, and EngineSettings and
 * EngineArgs supply what the engine is started with. Because the settings put the message loop on
 * its own thread, tests reach UI-thread state through RunOnUiAndWait and poll for later effects
 * with WaitFor. The remaining helpers inspect child processes through /proc, find a port that
 * refuses connections, and provide a plain X11 window to act as a parent.
 */
#include "cef/engine/tests/support/browser_test_support.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include "cef/engine/cef_closure_task.h"
#include "cef/engine/engine_internal.h"

extern char** environ;

namespace cefengine::testing {
namespace fs = std::filesystem;

ScratchHome::ScratchHome() {
  std::string pattern = (fs::temp_directory_path() / "engine-test-XXXXXX").string();
  // mkdtemp creates the directory and replaces the X characters inside the string itself, so the
  // pattern holds the real path only after this call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  const std::array<std::pair<const char*, const char*>, 5> dirs = {{{"HOME", "home"},
                                                                   {"XDG_CONFIG_HOME", "config"},
                                                                   {"XDG_DATA_HOME", "data"},
                                                                   {"XDG_CACHE_HOME", "cache"},
                                                                   {"XDG_STATE_HOME", "state"}}};
  for (const auto& [name, sub] : dirs) {
    fs::create_directories(root_ / sub);
    setenv(name, (root_ / sub).c_str(), 1);
  }
  fs::create_directories(root_ / "runtime");
  // The XDG rules require the runtime directory to be accessible to its owner alone.
  fs::permissions(root_ / "runtime", fs::perms::owner_all);
  setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
}

ScratchHome::~ScratchHome() {
  std::error_code ec;
  // The error_code overload reports failure without throwing, which matters inside a destructor.
  fs::remove_all(root_, ec);
}

CefSettings EngineSettings() {
  const fs::path stage = BRIMLOW_STAGE_DIR;
  CefSettings settings;
  settings.no_sandbox = 1;
  settings.multi_threaded_message_loop = 1;
  settings.windowless_rendering_enabled = 1;
  settings.resources_dir_path = (stage / "res" / "cef").string();
  settings.locales_dir_path = (stage / "res" / "cef" / "locales").string();
  settings.browser_subprocess_path = (stage / "bin" / "CefSecondaryProcess").string();
  settings.log_severity = LOGSEVERITY_DISABLE;
  return settings;
}

CefMainArgs EngineArgs() {
  // Static because CefMainArgs keeps the argv pointer, which has to outlive this call.
  static char program[] = "engine_test";
  static char* argv[] = {program, nullptr};
  return CefMainArgs(1, argv);
}

bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    // The predicate gets one last try after the deadline, so a condition that became true during
    // the final sleep still counts.
    if (std::chrono::steady_clock::now() > end) return predicate();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Blocks until the UI thread has run the function, which keeps the by-reference captures alive for
// the task. Calling it on the UI thread would deadlock, as the posted task could not start while
// its thread waits.
void RunOnUiAndWait(std::function<void()> fn) {
  std::promise<void> done;
  if (!CefPostTask(TID_UI, CefCreateClosureTask([&] {
        fn();
        done.set_value();
      }))) {
    throw std::runtime_error("the engine does not run");
  }
  done.get_future().wait();
}

void SetEngineStartTimeout(std::chrono::milliseconds timeout) { SetStartTimeoutForTesting(timeout); }

// Takes a snapshot of pid and parent pairs first, then walks down from this process. With 11 a
// child of this process and 12 a child of 11, the result is 11, then 12; the calling process
// itself is not listed.
std::vector<Process> Descendants() {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, parent
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can exit between the directory listing and this read, so an unreadable entry is
    // skipped.
    if (!std::getline(stat, line)) continue;
    // The command name sits in parentheses and may itself contain spaces or ")", so the last one
    // marks its end. From "42 (a) b) S 7" the remainder is "S 7", giving state S and parent 7.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (state == 'Z') continue;  // already gone, not yet reaped
    parents.emplace_back(std::stoi(name), parent);
  }
  std::vector<Process> result;
  std::vector<pid_t> frontier{getpid()};
  while (!frontier.empty()) {
    const pid_t p = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, parent] : parents) {
      if (parent != p) continue;
      std::ifstream cmd("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
      // The kernel separates arguments with NUL bytes; spaces make the text searchable as one
      // line.
      for (char& c : text) c = c == '\0' ? ' ' : c;
      result.push_back({pid, parent, text});
      frontier.push_back(pid);
    }
  }
  return result;
}

int RefusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The port is still 0 here, which makes the kernel choose a free one; getsockname then reads
  // back which it was.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // bound but never listening: the port is free and refuses connections
  return ntohs(addr.sin_port);
}

fs::path ArtifactDir() {
  const fs::path dir = fs::path(BRIMLOW_TEST_ARTIFACT_DIR);
  fs::create_directories(dir);
  return dir;
}

HostWindow::HostWindow(int x, int y, int width, int height) {
  connection_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection_)) throw std::runtime_error("no X display (DISPLAY)");
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
  window_ = xcb_generate_id(connection_);
  const std::uint32_t values[] = {screen->black_pixel};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, static_cast<xcb_window_t>(window_), screen->root,
                    static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width),
                    static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL, values);
  xcb_map_window(connection_, static_cast<xcb_window_t>(window_));
  // XCB buffers requests, so without the flush the server might not know the window yet when its
  // id is handed to the engine.
  xcb_flush(connection_);
}

HostWindow::~HostWindow() {
  xcb_destroy_window(connection_, static_cast<xcb_window_t>(window_));
  // Sends the buffered destroy request before the connection closes.
  xcb_flush(connection_);
  xcb_disconnect(connection_);
}

CefWindowHandle HostWindow::ParentOf(CefWindowHandle window) const {
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(connection_, xcb_query_tree(connection_, static_cast<xcb_window_t>(window)), nullptr);
  // No reply arrives if the window no longer exists, and 0 then means no parent. A reply is
  // allocated by XCB and must be freed here, after the parent id has been copied out.
  if (!tree) return 0;
  const CefWindowHandle parent = tree->parent;
  free(tree);
  return parent;
}

}  // namespace cefengine::testing
