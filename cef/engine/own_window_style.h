#pragma once
// A browser window of its own (a popup, the developer tools) framed as its window information's
// style bits ask, through Qt where Qt has a word for it and on the X server where it has not:
//
// - WS_VISIBLE absent: the window is made but not mapped (left to the caller).
// - An owner (parent_window): WM_TRANSIENT_FOR. Qt writes it, at each show, only for its dialog
//   types, so an owned window is a Qt dialog whose type goes back to _NET_WM_WINDOW_TYPE_NORMAL
//   unless WS_EX_DLGMODALFRAME asks for the dialog frame (_NET_WM_WINDOW_TYPE_DIALOG).
// - WS_MINIMIZEBOX, WS_MAXIMIZEBOX: those buttons and functions in _MOTIF_WM_HINTS.
// - WS_THICKFRAME absent: a fixed size (WM_NORMAL_HINTS minimum = maximum, by the caller) and no
//   resize function or handles in _MOTIF_WM_HINTS, which Qt offers whenever there is a title.
//
// TID_UI only. Off X11 the hints are Qt's alone.

#include <cstdint>

#include <QWindow>

struct xcb_connection_t;

namespace cefengine {

// Qt's own X connection, null off X11 (the off-screen platform may answer for X11 without one).
xcb_connection_t* QtXcbConnection();

Qt::WindowFlags OwnWindowFlags(std::uint32_t style, std::uint32_t exStyle, bool owned);

// Corrects what Qt wrote for the window when it made it; Qt's later shows keep the corrections.
void CorrectOwnWindowHints(WId window, std::uint32_t style, std::uint32_t exStyle, bool owned);

}  // namespace cefengine
