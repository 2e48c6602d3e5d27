#pragma once
// The window that owns the engine's message boxes and, in window-timer mode, its poll timer: an X11
// window id, of one of our own dialogs or of a host window named on the command line; 0 for none.
//
// Threads: the GUI thread, with the QApplication made.

#include <cstdint>
#include <string>

namespace ftppush {

using OwnerWindow = std::uintptr_t;

enum class BoxIcon { kNone, kError };

// A modal box with an OK button. Over a dialog of ours it is that dialog's child; over a host window
// it is a transient of that window, so the window manager keeps it on top of the host.
void ShowOwnedMessageBox(OwnerWindow owner, const std::u16string& text, const std::u16string& caption,
                         BoxIcon icon);

// Timer events every `milliseconds` for the widget of ours whose window is `owner`; returns the
// timer id, 0 when `owner` is not such a widget.
int SetWindowTimer(OwnerWindow owner, int milliseconds);
void KillWindowTimer(OwnerWindow owner, int timerId);

}  // namespace ftppush
