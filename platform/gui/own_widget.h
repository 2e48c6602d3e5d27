#pragma once
// Private to platform/gui: windows of this process's own Qt widgets. Qt keeps state of its own
// for them (whether a widget is shown or enabled), so the operations that change such state go
// through Qt for them and through the X server only for windows of other programs.
//
// Thread: any. The call moves to the Qt application's thread and waits there, so it must not come
// from a thread that Qt's thread is itself waiting for, nor while the application is being made
// or destroyed.

#include <xcb/xcb.h>

#include <functional>

class QWidget;

namespace platform::gui {

// Calls fn on the Qt application's thread with the widget whose native window is `window`, and
// returns after it ran and the X server has handled what Qt sent meanwhile. False, fn not called, when the process has no widget application or no
// widget owns that window.
bool WithOwnWidget(xcb_window_t window, const std::function<void(QWidget&)>& fn);

// Calls fn on the Qt application's thread and returns after it ran; false, fn not called, when
// the process has no Qt application.
bool OnQtThread(const std::function<void()>& fn);

}  // namespace platform::gui
