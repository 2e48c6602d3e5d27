#pragma once
// Enabling and disabling windows for input, in the shape of the Win32 calls. An HWND is an X11
// window id. A disabled window gets no mouse or keyboard input, as a window below a modal
// dialog.
//
// - A window of this process's own Qt widgets is disabled through Qt (QWidget::setEnabled).
// - Any other window belongs to another program, which X11 gives no say over its input. This
//   layer covers it with an input-only child window that keeps pointer and key events from
//   reaching it and its children, and remembers that it is disabled. The cover is a resource of
//   this process's X connection, so a crashed process leaves nothing disabled. It covers the
//   children the window had when it was disabled; keys go to the focused window, so the modal
//   window that disabled its owner takes the focus (and, with a window manager, is marked as a
//   modal transient of it, _NET_WM_STATE_MODAL, by whoever makes it).
// - Safe from any thread (see platform/gui/own_widget.h for the rule on Qt's thread).

#include "platform/message_loop.h"
#include "platform/types.h"

// Enables or disables input; returns whether the window was disabled before (FALSE as well for
// a window that does not exist, which nothing is done to).
BOOL EnableWindow(HWND hwnd, BOOL enable);
// FALSE for a disabled window and for a window that does not exist.
BOOL IsWindowEnabled(HWND hwnd);
