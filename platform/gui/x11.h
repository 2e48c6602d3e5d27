#pragma once
// Private to platform/gui: the X server as the window operations reach it.
//
// - One connection per process, to the display DISPLAY names, opened on first use and kept until
//   the process ends; the operations work without any Qt application. xcb serialises requests
//   from many threads on one connection, so everything here is safe from any thread.
// - The connection selects no events, and requests whose failure matters are checked, so no
//   event or error piles up in its queue.
// - Windows this process makes through Qt travel on Qt's own connection; SyncWithQt makes the
//   server take Qt's pending requests first, so a window Qt has just made is there for ours.

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_loop.h"

namespace platform::gui::x11 {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// The process's connection; null without a display.
xcb_connection_t* Connection();
// The root window of the first screen (Windows' desktop window); 0 without a display.
xcb_window_t Root();
// The atom of `name`, interned once per process; XCB_ATOM_NONE without a display.
xcb_atom_t Atom(const char* name);

// The X11 window an HWND carries: its value when it is not 0 and fits 32 bits (message-only
// windows have larger handles), else 0.
xcb_window_t WindowOf(HWND hwnd);
HWND HandleOf(xcb_window_t window);

// Waits for the server to have handled every request Qt's connection sent so far; nothing when
// the process has no Qt application on X11. Not while Qt's application object is being made or
// destroyed.
void SyncWithQt();
// The window an operation acts on: WindowOf(hwnd), after SyncWithQt; 0 without a display.
xcb_window_t Resolve(HWND hwnd);

// Waits until the server has handled every request sent on the process's connection, so other
// clients see their effect.
void Sync();
// Waits for a request without reply and tells whether the server carried it out.
bool Succeeded(xcb_void_cookie_t cookie);

// A window's geometry (position relative to its parent), or nothing when it does not exist.
Reply<xcb_get_geometry_reply_t> Geometry(xcb_window_t window);
// A window's parent; 0 when the window does not exist or is the root.
xcb_window_t ParentOf(xcb_window_t window);
// True for a window that has the client of a top-level: its parent is the root, or a window
// manager marked it (WM_STATE) after moving it into a frame of its own.
bool IsTopLevel(xcb_window_t window);

// A property's raw value and type; nothing when the window or the property is missing.
struct Property {
  xcb_atom_t type = XCB_ATOM_NONE;
  std::uint8_t format = 0;
  std::string bytes;
};
std::optional<Property> ReadProperty(xcb_window_t window, xcb_atom_t property);
// A property of 32-bit values (CARDINAL, WINDOW, ...), nothing when missing or of another kind.
std::optional<std::vector<std::uint32_t>> ReadCardinals(xcb_window_t window, xcb_atom_t property);
bool WriteProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                   const void* data, std::uint32_t count);
bool DeleteProperty(xcb_window_t window, xcb_atom_t property);

// Sends a 32-bit client message about `window` to the root, the way EWMH asks a window manager.
void SendToWindowManager(xcb_window_t window, xcb_atom_t type, const std::uint32_t (&data)[5]);
// True when a window manager announces `atom` in _NET_SUPPORTED and still runs
// (_NET_SUPPORTING_WM_CHECK names a live window).
bool WindowManagerSupports(xcb_atom_t atom);

}  // namespace platform::gui::x11
