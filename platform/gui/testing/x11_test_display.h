#pragma once
// What the window tests need of the X server, through a connection of their own, so every window
// they make is another client's window to the layer under test.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_loop.h"

namespace platform::gui::testing {

class TestDisplay {
 public:
  TestDisplay();
  ~TestDisplay();

  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return root_; }

  // A window that lives until the display goes; `parent` 0 makes a top-level one.
  xcb_window_t CreateWindow(xcb_window_t parent, int x, int y, int width, int height, int border = 0,
                            std::uint32_t eventMask = 0);
  void Map(xcb_window_t window);
  void Destroy(xcb_window_t window);

  xcb_atom_t Atom(const char* name);
  void SetCardinals(xcb_window_t window, const char* property, const char* type, const std::vector<std::uint32_t>& values);
  void SetString(xcb_window_t window, const char* property, const char* type, const std::string& value);
  void DeleteProperty(xcb_window_t window, const char* property);
  std::vector<std::uint32_t> Cardinals(xcb_window_t window, const char* property);
  std::string String(xcb_window_t window, const char* property);

  std::uint8_t MapState(xcb_window_t window);
  xcb_window_t Focus();
  // The root's children, bottom to top.
  std::vector<xcb_window_t> Stacking();
  // Waits for the server to have handled this connection's requests.
  void Sync();
  // The first event of `responseType` within `timeout`, nothing when none came.
  std::optional<std::vector<std::uint8_t>> WaitForEvent(std::uint8_t responseType, std::chrono::milliseconds timeout);

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  std::vector<xcb_window_t> windows_;
};

inline HWND Handle(xcb_window_t window) { return reinterpret_cast<HWND>(std::uintptr_t{window}); }

// Runs fn on a thread of its own while this thread serves Qt's events, as a caller on another
// thread than the engine's.
void RunOnOtherThread(const std::function<void()>& fn);

// Clicks the first mouse button at a root position through the X server's test extension, serving
// Qt's events meanwhile.
void ClickAt(int x, int y);

// Serves Qt's events for a while.
void ServeQt(std::chrono::milliseconds duration);

}  // namespace platform::gui::testing
