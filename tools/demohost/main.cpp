// demohost: a window with a panehost view, for people to try the component server.
//   demohost [URL]     (default: the bundled demo page)
// It starts panehost through the COM runtime (registering the panehost next to it for this user
// when none is registered) and serves the runtime from Qt's event loop.
#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QSocketNotifier>
#include <QUrl>
#include <cstdio>

#include "PaneHost.h"
#include "platform/message_loop.h"
#include "tools/demohost/demo_window.h"

namespace {

// A window destroyed from outside (a window manager's or xdotool's close) leaves Qt a widget without
// its window: the program ends then, as when the window is closed.
class QuitWhenDestroyed final : public QAbstractNativeEventFilter {
 public:
  explicit QuitWhenDestroyed(WId window) : window_(window) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if (type == "xcb_generic_event_t" && (event->response_type & 0x7f) == XCB_DESTROY_NOTIFY &&
        reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window == window_)
      QCoreApplication::quit();
    return false;
  }

 private:
  const WId window_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString url = argc > 1 ? QString::fromLocal8Bit(argv[1])
                               : QUrl::fromLocalFile(QCoreApplication::applicationDirPath() +
                                                     QStringLiteral("/../res/demo/index.html"))
                                     .toString(QUrl::NormalizePathSegments);
  if (FAILED(CoInitialize(nullptr))) {
    std::fputs("demohost: CoInitialize failed\n", stderr);
    return 1;
  }
  // Calls from panehost (completions, events) reach this thread's message queue.
  QSocketNotifier pump(platform::GetMessageQueueFd(), QSocketNotifier::Read);
  QObject::connect(&pump, &QSocketNotifier::activated, [] {
    int exitCode = 0;
    if (!platform::PumpPendingMessages(&exitCode)) QCoreApplication::exit(exitCode);
  });
  int result;
  {
    demohost::DemoWindow window(url);
    window.show();
    QuitWhenDestroyed quitWhenDestroyed(window.winId());
    app.installNativeEventFilter(&quitWhenDestroyed);
    result = QApplication::exec();
  }
  CoUninitialize();
  return result;
}
