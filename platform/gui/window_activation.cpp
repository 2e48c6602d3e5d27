/*
 * Moves activation, focus, stacking and the urgency hint through X requests. SetForegroundWindow
 * and SetActiveWindow share Activate, which finds the top-level window and then either messages
 * the window manager or raises and focuses the window directly. SetFocus and BringWindowToTop act
 * on the given window itself. The calls that return the earlier focus read it before they change
 * anything.
 */
#include "platform/gui/window_activation.h"

#include "platform/gui/window_geometry.h"
#include "platform/gui/x11.h"

using namespace platform::gui;

namespace {

constexpr std::uint32_t kUrgencyHint = 1u << 8;      // ICCCM WM_HINTS flags: XUrgencyHint
constexpr std::uint32_t kSourceUserAction = 2;       // EWMH source indication of a direct user action

// Waits for the server's verdict, so false means the request was refused, for instance because the
// window is gone. For a managed top-level window, success means only that the request went out to
// its manager.
bool Raise(xcb_window_t window) {
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  return x11::Succeeded(
      xcb_configure_window_checked(x11::Connection(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above));
}

// The server refuses a window that is not viewable, which makes this false. If the window later
// stops being viewable, the focus falls back to its parent.
bool Focus(xcb_window_t window) {
  return x11::Succeeded(
      xcb_set_input_focus_checked(x11::Connection(), XCB_INPUT_FOCUS_PARENT, window, XCB_CURRENT_TIME));
}

// Activates the top-level window of `hwnd`.
bool Activate(HWND hwnd) {
  const xcb_window_t topLevel = x11::WindowOf(GetAncestor(hwnd, GA_ROOT));
  if (!topLevel || topLevel == x11::Root()) return false;
  const xcb_atom_t activeWindow = x11::Atom("_NET_ACTIVE_WINDOW");
  if (x11::WindowManagerSupports(activeWindow)) {
    // The message has no answer, so true means that the manager was asked, not that it has
    // activated the window.
    x11::SendToWindowManager(topLevel, activeWindow, {kSourceUserAction, XCB_CURRENT_TIME, 0, 0, 0});
    return true;
  }
  return Raise(topLevel) && Focus(topLevel);
}

}  // namespace

BOOL SetForegroundWindow(HWND hwnd) { return Activate(hwnd); }

HWND SetActiveWindow(HWND hwnd) {
  // Must come before Activate, which may move the focus and so lose the earlier holder.
  const HWND focus = GetFocus();
  const HWND previous = focus ? GetAncestor(focus, GA_ROOT) : nullptr;
  return Activate(hwnd) ? previous : nullptr;
}

HWND SetFocus(HWND hwnd) {
  const xcb_window_t window = x11::Resolve(hwnd);
  if (!window) return nullptr;
  const HWND previous = GetFocus();
  return Focus(window) ? previous : nullptr;
}

HWND GetFocus() {
  xcb_connection_t* c = x11::Connection();
  if (!c) return nullptr;
  xcb_generic_error_t* error = nullptr;
  const x11::Reply<xcb_get_input_focus_reply_t> focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), &error));
  std::free(error);
  // None and PointerRoot are no window.
  return focus && focus->focus > XCB_INPUT_FOCUS_POINTER_ROOT ? x11::HandleOf(focus->focus) : nullptr;
}

BOOL BringWindowToTop(HWND hwnd) {
  const xcb_window_t window = x11::Resolve(hwnd);
  return window && Raise(window);
}

BOOL FlashWindow(HWND hwnd, BOOL invert) {
  const xcb_window_t window = x11::Resolve(hwnd);
  if (!x11::Geometry(window)) return FALSE;
  // WM_HINTS: flags, input, initial state, icon pixmap, icon window, icon x, icon y, icon mask,
  // window group.
  std::vector<std::uint32_t> hints = x11::ReadCardinals(window, XCB_ATOM_WM_HINTS).value_or(std::vector<std::uint32_t>{});
  // A missing or short property is padded with zeros, and the other hints are written back as they
  // were read.
  hints.resize(9);
  const bool wasSet = hints[0] & kUrgencyHint;
  // Only the urgency bit changes: flags of 3 become 3 | 256 = 259, and clearing the hint gives 3
  // again.
  hints[0] = invert ? hints[0] | kUrgencyHint : hints[0] & ~kUrgencyHint;
  x11::WriteProperty(window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, hints.data(), 9);
  return wasSet;
}
