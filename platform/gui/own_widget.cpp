/*
 * Runs callbacks on the Qt application's thread, and builds the widget lookup on that, so
 * QWidget::find and the callback both happen where Qt allows them.
 */
#include "platform/gui/own_widget.h"

#include <QApplication>
#include <QThread>
#include <QWidget>

#include "platform/gui/x11.h"

namespace platform::gui {

bool OnQtThread(const std::function<void()>& fn) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  // A blocking queued call from Qt's own thread would wait for itself forever, so fn runs directly
  // there.
  if (QThread::currentThread() == app->thread()) {
    fn();
    return true;
  }
  return QMetaObject::invokeMethod(app, fn, Qt::BlockingQueuedConnection);
}

bool WithOwnWidget(xcb_window_t window, const std::function<void(QWidget&)>& fn) {
  if (!window || !qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  bool found = false;
  OnQtThread([&] {
    QWidget* widget = QWidget::find(static_cast<WId>(window));
    if (!widget) return;
    found = true;
    fn(*widget);
  });
  if (found) x11::SyncWithQt();
  return found;
}

}  // namespace platform::gui
