#pragma once
// Showing and hiding windows, in the shape of the Win32 calls. An HWND is an X11 window id.
//
// - A window of this process's own Qt widgets is shown and hidden through Qt (a widget Qt
//   believes hidden is never painted); any other window is mapped and unmapped on the X server,
//   a top-level one withdrawn from its window manager as ICCCM asks.
// - "Visible" is the window's own state, as WS_VISIBLE is: shown, even when a hidden ancestor
//   keeps it off screen.
// - Safe from any thread (see platform/gui/own_widget.h for the rule on Qt's thread).

#include "platform/message_loop.h"
#include "platform/types.h"

constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOW = 5;

// SW_HIDE hides the window, SW_SHOWNORMAL and SW_SHOW show it. Returns whether it was visible
// before; FALSE, with nothing done, for another command or a window that does not exist.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
