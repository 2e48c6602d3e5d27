#include "platform/gui/window_enable.h"

#include <QWidget>
#include <mutex>
#include <unordered_map>

#include "platform/gui/own_widget.h"
#include "platform/gui/x11.h"

using namespace platform::gui;

namespace {

// The cover of each disabled foreign window.
class Covers {
 public:
  // True when `window` has a live cover; a cover that went with its window is forgotten (the
  // server may hand the window's id to another window later).
  bool Has(xcb_window_t window) {
    std::lock_guard lock(mutex_);
    return LiveCover(window) != 0;
  }

  // Covers or uncovers `window`; returns whether it was covered.
  bool Set(xcb_window_t window, bool covered) {
    std::lock_guard lock(mutex_);
    const xcb_window_t cover = LiveCover(window);
    if (covered && !cover) {
      if (const xcb_window_t made = MakeCover(window)) covers_[window] = made;
    } else if (!covered && cover) {
      xcb_destroy_window(x11::Connection(), cover);
      x11::Sync();
      covers_.erase(window);
    }
    return cover != 0;
  }

 private:
  xcb_window_t LiveCover(xcb_window_t window) {
    const auto found = covers_.find(window);
    if (found == covers_.end()) return 0;
    if (x11::ParentOf(found->second) == window) return found->second;
    covers_.erase(found);
    return 0;
  }

  // An input-only child above the window's children, larger than any window gets (the parent
  // clips it), that swallows pointer and key events: the do-not-propagate mask stops them at the
  // cover, whatever kind of event (core or XInput 2) the window below asked for.
  static xcb_window_t MakeCover(xcb_window_t window) {
    xcb_connection_t* c = x11::Connection();
    const xcb_window_t cover = xcb_generate_id(c);
    const std::uint32_t dontPropagate = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                        XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                        XCB_EVENT_MASK_POINTER_MOTION | XCB_EVENT_MASK_BUTTON_MOTION;
    if (!x11::Succeeded(xcb_create_window_checked(c, XCB_COPY_FROM_PARENT, cover, window, 0, 0, 0x7FFF, 0x7FFF, 0,
                                                  XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                                                  XCB_CW_DONT_PROPAGATE, &dontPropagate))) {
      return 0;
    }
    xcb_map_window(c, cover);
    x11::Sync();
    return cover;
  }

  std::mutex mutex_;
  std::unordered_map<xcb_window_t, xcb_window_t> covers_;
};

Covers& TheCovers() {
  static Covers covers;
  return covers;
}

}  // namespace

BOOL EnableWindow(HWND hwnd, BOOL enable) {
  const xcb_window_t window = x11::Resolve(hwnd);
  bool wasDisabled = false;
  if (WithOwnWidget(window, [&](QWidget& widget) {
        wasDisabled = !widget.isEnabled();
        widget.setEnabled(enable != FALSE);
      })) {
    return wasDisabled;
  }
  if (!x11::Geometry(window)) return FALSE;
  return TheCovers().Set(window, !enable);
}

BOOL IsWindowEnabled(HWND hwnd) {
  const xcb_window_t window = x11::Resolve(hwnd);
  bool enabled = false;
  if (WithOwnWidget(window, [&](QWidget& widget) { enabled = widget.isEnabled(); })) return enabled;
  return x11::Geometry(window) && !TheCovers().Has(window);
}
