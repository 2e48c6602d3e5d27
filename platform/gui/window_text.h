#pragma once
// A window's text (a top-level window's title), in the shape of the Win32 calls. An HWND is an
// X11 window id.
//
// - Setting writes the title as UTF-8 to both _NET_WM_NAME (what window managers show) and
//   WM_NAME (for older ones), as Qt does; every window goes through the X server, so a title
//   keeps characters Qt would treat as placeholders ("[*]").
// - Reading prefers _NET_WM_NAME and falls back to WM_NAME (Latin-1 when typed STRING).
// - Safe from any thread.

#include "platform/message_loop.h"
#include "platform/types.h"

// Sets the text; a null `text` is the empty one. FALSE when the window does not exist.
BOOL SetWindowTextW(HWND hwnd, const char16_t* text);
// Copies at most `maxCount` - 1 code units of the text and a terminating 0 into `buffer`; returns
// the number copied, without the 0. 0 for an empty text, a window without text or that does not
// exist, or `maxCount` below 1.
int GetWindowTextW(HWND hwnd, char16_t* buffer, int maxCount);
