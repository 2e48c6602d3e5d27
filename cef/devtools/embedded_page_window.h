#pragma once
// A Chromium page window inside a host's X11 window, for a Chromium driven over its DevTools pipe
// and started on X with the hidden launcher page of Switches().
//
// - The window is a popup the launcher opens (window.open with 'popup,noopener'): no tab strip, no
//   address bar. A tabbed window (Target.createTarget with newWindow) is not what a host shows.
// - It is found among the X windows of Chromium's processes by a unique title the page is given,
//   withdrawn (so a window manager lets go of it), reparented into the host at 0,0, mapped, and from
//   then on sized as the host is.
// - X destroys the page window with its host. Chromium closes the page then for a bare host, but a
//   page whose window a Tk host took with it was seen to live on unseen, so the host is watched:
//   its end closes the page's target. Destruction closes it too.
// - The launcher's own window is withdrawn as well: nothing of Chromium's shows outside its hosts.
//
// Threads: made, used and destroyed on one thread (checked), which waits there while the window
// opens (a few seconds at most) and must not be the connection's reader thread. A watcher thread of
// its own reads the host's X events: it resizes the page window and sends the target's close.

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

#include "cef/devtools/devtools_connection.h"
#include "platform/thread_checker.h"

namespace cef::devtools {

class EmbeddedPageWindow {
 public:
  // The switches a Chromium needs for page windows: X11 rather than Wayland, and the launcher.
  static std::vector<std::string> Switches();

  // Opens an about:blank page window inside `host`, on the X display DISPLAY names. `chromium` is
  // the browser's process, whose process tree owns the window. Throws std::runtime_error when there
  // is no display, the host window does not exist, Chromium has no launcher page, or the window
  // does not show in time; DevToolsError when Chromium refuses a step.
  EmbeddedPageWindow(DevToolsConnection& connection, pid_t chromium, xcb_window_t host);
  // Closes the page's target unless the host's end closed it already.
  ~EmbeddedPageWindow();
  EmbeddedPageWindow(const EmbeddedPageWindow&) = delete;
  EmbeddedPageWindow& operator=(const EmbeddedPageWindow&) = delete;

  const std::string& targetId() const { return targetId_; }
  // A flat session attached to the page, the owner's to use.
  const std::string& sessionId() const { return sessionId_; }
  // The page's X window.
  xcb_window_t window() const { return window_; }

 private:
  void Open(pid_t chromium);
  void Watch();
  void CloseTarget();

  DevToolsConnection& connection_;
  const xcb_window_t host_;
  xcb_connection_t* x_ = nullptr;  // ours; the watcher reads its events
  xcb_window_t root_ = 0;
  std::string targetId_;
  std::string sessionId_;
  xcb_window_t window_ = 0;
  std::atomic<bool> closed_{false};  // the target's close was sent
  int wakeFds_[2] = {-1, -1};        // written at destruction to end the watcher's wait
  platform::ThreadChecker threadChecker_;
  std::thread watcher_;
};

}  // namespace cef::devtools
