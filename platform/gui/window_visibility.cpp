/*
 * Shows and hides windows on one of two paths. ShowWindow first offers the window to
 * WithOwnWidget, and if that declines, it maps, unmaps or withdraws the window on the server.
 * IsWindowVisible asks the server in either case, after Resolve has let Qt's pending requests
 * through.
 */
#include "platform/gui/window_visibility.h"

#include <QWidget>

#include "platform/gui/own_widget.h"
#include "platform/gui/x11.h"

using namespace platform::gui;

namespace {

// Unmapping alone leaves a managed top-level window to its manager's mercy; the synthetic
// UnmapNotify on the root is ICCCM's withdraw request.
void Withdraw(xcb_window_t window) {
  xcb_connection_t* c = x11::Connection();
  xcb_unmap_window(c, window);
  xcb_unmap_notify_event_t event{};
  event.response_type = XCB_UNMAP_NOTIFY;
  event.event = x11::Root();
  event.window = window;
  // Sent to the root with the two masks under which window managers listen there, so the manager
  // receives it although the window may already be unmapped.
  xcb_send_event(c, 0, x11::Root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
}

}  // namespace

BOOL IsWindowVisible(HWND hwnd) {
  xcb_connection_t* c = x11::Connection();
  const xcb_window_t window = x11::Resolve(hwnd);
  if (!window) return FALSE;
  xcb_generic_error_t* error = nullptr;
  const x11::Reply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), &error));
  std::free(error);
  return attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED;
}

BOOL ShowWindow(HWND hwnd, int command) {
  if (command != SW_HIDE && command != SW_SHOWNORMAL && command != SW_SHOW) return FALSE;
  const bool show = command != SW_HIDE;
  const xcb_window_t window = x11::Resolve(hwnd);
  bool wasVisible = false;
  // The lambda writes to a local by reference and its value is returned at once, so it must have
  // finished when WithOwnWidget returns true.
  if (WithOwnWidget(window, [&](QWidget& widget) {
        wasVisible = widget.isVisible();
        widget.setVisible(show);
      })) {
    return wasVisible;
  }
  if (!x11::Geometry(window)) return FALSE;
  // Has to be read before the requests below change the state.
  wasVisible = IsWindowVisible(hwnd);
  if (show) {
    xcb_map_window(x11::Connection(), window);
  } else if (x11::IsTopLevel(window)) {
    Withdraw(window);
  } else {
    xcb_unmap_window(x11::Connection(), window);
  }
  // The requests above are unchecked and may still be buffered. This round trip has the server
  // process them before the call returns.
  x11::Sync();
  return wasVisible;
}
