#pragma once
// A window's icons: what WM_SETICON's big and small icon become on X11, the images of EWMH's
// _NET_WM_ICON, from which window managers and task bars pick the size they show. An HWND is an
// X11 window id. Safe from any thread.

#include <QImage>

#include "platform/message_loop.h"
#include "platform/types.h"

namespace platform::gui {

// Replaces the window's icons with `big` and `small`; a null image is left out, and with both
// null the window has no icon of its own. FALSE when the window does not exist.
BOOL SetWindowIcons(HWND hwnd, const QImage& big, const QImage& small);

}  // namespace platform::gui
