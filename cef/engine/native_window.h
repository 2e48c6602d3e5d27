#pragma once
// Moving the engine's own windows from the client framework, in the shape of the Windows call the
// framework is written against. Any thread: called elsewhere, it runs on TID_UI and waits for
// the answer, as the Windows call does for a window of another thread.

#include "cef/engine/cef_base.h"

namespace cefengine {

constexpr unsigned SWP_NOSIZE = 0x0001;
constexpr unsigned SWP_NOMOVE = 0x0002;
constexpr unsigned SWP_NOZORDER = 0x0004;
constexpr unsigned SWP_NOACTIVATE = 0x0010;

// Moves and sizes a browser's window (a window that GetWindowHandle gave out); false for any
// other window. The Z-order argument is not supported: pass 0 with SWP_NOZORDER.
bool SetWindowPos(CefWindowHandle window, CefWindowHandle insertAfter, int x, int y, int width, int height,
                  unsigned flags);

// The window of the open windowed browser placed in the host window `parent`, or 0. TID_UI only.
CefWindowHandle FindBrowserWindow(CefWindowHandle parent);

// Makes the browser of the window lay its page out again at the window's present size, as after
// a change of the screen's DPI; false for any other window. TID_UI only.
bool RefreshWindowSize(CefWindowHandle window);

}  // namespace cefengine
