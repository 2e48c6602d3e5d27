#pragma once
// Where X11 windows are and how they nest, in the shape of the Win32 calls. An HWND here is an
// X11 window id: a host's window, or a window of this process's engine.
//
// - Coordinates are X server pixels. A window rectangle includes the window's X border and, for
//   a top-level window, the frame the window manager draws around it, whose size the manager
//   publishes in _NET_FRAME_EXTENTS (no manager, no property: no frame).
// - A top-level window is one whose parent is the root, or that a window manager has moved into
//   a frame of its own (it then carries WM_STATE); its parent, as these calls see it, is the
//   desktop window (the root), never the manager's frame.
// - Safe from any thread. A call fails (FALSE, null) when there is no display or the window does
//   not exist.

#include "platform/message_loop.h"
#include "platform/types.h"

constexpr UINT GA_PARENT = 1;
constexpr UINT GA_ROOT = 2;

// The root window of the display.
HWND GetDesktopWindow();
// {0, 0, width, height} of the window's inside.
BOOL GetClientRect(HWND hwnd, RECT* rect);
// The window's outer rectangle in root coordinates, border and frame included.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
// GA_PARENT: the parent (the desktop window for a top-level window); GA_ROOT: the top-level
// window that holds `hwnd` (itself when it is one). Null for other flags, for the desktop window's
// parent, and on failure.
HWND GetAncestor(HWND hwnd, UINT flags);

namespace platform::gui {

// Grows a client rectangle into the window rectangle `hwnd` gets around it. Win32's
// AdjustWindowRectEx derives the frame from style bits; on X11 the window manager chooses the
// frame, so it comes from the window's frame extents (none for a child window).
BOOL AdjustWindowRectForFrame(HWND hwnd, RECT* rect);

}  // namespace platform::gui
