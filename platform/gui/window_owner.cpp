/*
 * Ties a Qt window to its owner, by Qt parenthood for our own widgets and by a transient parent
 * around a wrapped foreign window otherwise.
 */
#include "platform/gui/window_owner.h"

#include <QThread>
#include <QWidget>

#include "platform/thread_checker.h"

namespace platform::gui {

std::unique_ptr<QWindow> SetTransientOwner(QWidget& window, WId owner) {
  BRIMLOW_DCHECK(QThread::currentThread() == window.thread());
  std::unique_ptr<QWindow> foreign(QWindow::fromWinId(owner));
  (void)window.winId();  // makes the native window, so it can be made transient
  if (window.windowHandle()) window.windowHandle()->setTransientParent(foreign.get());
  return foreign;
}

std::unique_ptr<QWindow> PlaceOverOwner(QWidget& window, WId owner) {
  BRIMLOW_DCHECK(QThread::currentThread() == window.thread());
  if (!owner) return nullptr;
  if (QWidget* const ours = QWidget::find(owner)) {
    // The flags are passed again because setParent without them would turn the window into an
    // embedded child. Reparenting also hides the widget, so show it afterwards.
    window.setParent(ours, window.windowFlags());
    return nullptr;
  }
  return SetTransientOwner(window, owner);
}

}  // namespace platform::gui
