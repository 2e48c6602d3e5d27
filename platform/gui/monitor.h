#pragma once
// Monitors as Win32 names them, standing for the screens of this process's Qt application (the
// engine's). A monitor handle names a screen while Qt has it; one Qt has dropped names nothing.
// Safe from any thread (see platform/gui/own_widget.h for the rule on Qt's thread); without a Qt
// application there are no monitors.

#include "platform/message_loop.h"
#include "platform/types.h"

struct HMONITOR__;
using HMONITOR = HMONITOR__*;

constexpr DWORD MONITOR_DEFAULTTONULL = 0;
constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;

// The monitor holding the middle of the window's rectangle; when none holds it (or the window
// does not exist), null, the primary monitor or the monitor nearest to it, as `flags` say.
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);

class QScreen;

namespace platform::gui {

// The screen a monitor handle names, on the Qt application's thread only; null for a screen Qt
// no longer has.
QScreen* ScreenOf(HMONITOR monitor);

}  // namespace platform::gui
