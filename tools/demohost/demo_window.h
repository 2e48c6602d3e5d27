#pragma once
// The demo host's window: an address bar, a panehost view embedded across the process boundary,
// calls into the page, a native operation for the page, and a log of what the view reports.
// Lives on the program's main thread, which is also its COM apartment.

#include <QWidget>
#include <functional>

#include "PaneHost.h"
#include "platform/com/com_ptr.h"

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace demohost {

class DemoWindow final : public QWidget {
 public:
  explicit DemoWindow(QString startUrl);
  ~DemoWindow() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Log(const QString& line);
  void NewView();
  // Ends the view's browser by destroying the window it lives in, then releases the view and runs
  // `then`.
  void EndView(std::function<void()> then);
  void Navigate();
  void CallPageFunction();
  void BindOperation();

  QString startUrl_;
  QLineEdit* address_;
  QComboBox* cache_;
  QWidget* viewArea_;
  QWidget* viewHost_ = nullptr;  // the native window the browser is a child of
  QLineEdit* function_;
  QLineEdit* arguments_;
  QLineEdit* operation_;
  QPlainTextEdit* log_;

  platform::com::ComPtr<ICefContextFactory> factory_;
  platform::com::ComPtr<ICefContext> context_;
  platform::com::ComPtr<ICefView> view_;
  bool browserDestroyed_ = true;
};

}  // namespace demohost
