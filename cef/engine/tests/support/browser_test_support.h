#pragma once
// What the engine's browser tests share: a scratch home, a loopback HTTP server, the engine's
// settings from the build tree, waiting, the engine's helper processes, and host X11 windows.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "cef/engine/cef_app.h"
#include "cef/engine/tests/support/test_server.h"

struct xcb_connection_t;

namespace cefengine::testing {

// HOME and the XDG folders point into a fresh folder for the test's life.
class ScratchHome {
 public:
  ScratchHome();
  ~ScratchHome();
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// Settings with the staged helper, resources and locales, an in-memory cache and no sandbox.
CefSettings EngineSettings();
CefMainArgs EngineArgs();

// Polls until the predicate holds or the timeout passes; returns the predicate's last answer.
bool WaitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// Runs fn on TID_UI and waits until it has run.
void RunOnUiAndWait(std::function<void()> fn);

// How long CefInitialize waits for the engine's thread to start (30 s unless set).
void SetEngineStartTimeout(std::chrono::milliseconds timeout);

// The running descendants of this process with their command lines.
struct Process {
  pid_t pid;
  pid_t parent;
  std::string commandLine;
};
std::vector<Process> Descendants();

// A port on 127.0.0.1 where nothing listens.
int RefusedPort();

// Where tests keep files for people to look at (in the build tree).
std::filesystem::path ArtifactDir();

// A mapped top-level X11 window the test owns.
class HostWindow {
 public:
  HostWindow(int x, int y, int width, int height);
  ~HostWindow();
  CefWindowHandle id() const { return window_; }
  // The parent of an X11 window, or 0.
  CefWindowHandle ParentOf(CefWindowHandle window) const;

 private:
  xcb_connection_t* connection_ = nullptr;
  CefWindowHandle window_ = 0;
};

// Test pages talk to the test through the page-side bridge, which pages never see: this extension
// (CefRegisterExtension) lends it to them.
inline constexpr char kExposeBridge[] = "window.__cefBridge = __cefBridge;";

}  // namespace cefengine::testing
