#pragma once
// Activation, keyboard focus, stacking and the attention request of windows, in the shape of the
// Win32 calls. An HWND is an X11 window id.
//
// - Activating asks the window manager (_NET_ACTIVE_WINDOW, as a direct user action) when one
//   runs that supports it: the manager decides, raises and focuses. Without one, this layer
//   raises the window and gives it the keyboard focus itself.
// - FlashWindow is the urgency hint of ICCCM's WM_HINTS, which managers show as a flashing
//   task-bar entry; it stays until FlashWindow(hwnd, FALSE) takes it away.
// - Safe from any thread. A window that is not shown cannot take the focus.

#include "platform/message_loop.h"
#include "platform/types.h"

// Brings the window's top-level window to the front and activates it. FALSE when the window does
// not exist or, without a window manager, cannot take the focus.
BOOL SetForegroundWindow(HWND hwnd);
// Activates the window's top-level window; returns the top-level window that had the focus
// before, null when none had it or on failure.
HWND SetActiveWindow(HWND hwnd);
// Gives the window the keyboard focus; returns the window that had it, null when none had it or
// on failure.
HWND SetFocus(HWND hwnd);
// The window with the keyboard focus, null when none has it.
HWND GetFocus();
// Puts the window above its siblings (a managed top-level window: asks its manager to). FALSE
// when the window does not exist.
BOOL BringWindowToTop(HWND hwnd);
// TRUE sets the urgency hint, FALSE clears it; returns whether it was set before (FALSE as well
// when the window does not exist).
BOOL FlashWindow(HWND hwnd, BOOL invert);
