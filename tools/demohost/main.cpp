// demohost: a window with a panehost view, for people to try the component server.
//   demohost [URL]     (default: the bundled demo page)
// It starts panehost through the COM runtime (registering the panehost next to it for this user
// when none is registered) and serves the runtime from Qt's event loop.
#include <QApplication>
#include <QSocketNotifier>
#include <QUrl>
#include <cstdio>

#include "PaneHost.h"
#include "platform/message_loop.h"
#include "tools/demohost/demo_window.h"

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
    result = QApplication::exec();
  }
  CoUninitialize();
  return result;
}
