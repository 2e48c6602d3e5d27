#pragma once
// The Qt page and view of a browser: their overrides pass the engine's requests and the view's
// input on to the browser until it detaches them at its close; the engine deletes them later,
// outside their own signals. TID_UI only, as all widgets.

#include <functional>

#include <QWebEnginePage>
#include <QWebEngineView>

namespace cefengine {

class BrowserImpl;

class Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, BrowserImpl* browser) : QWebEnginePage(profile), browser_(browser) {}
  void Detach() { browser_ = nullptr; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override;
  void javaScriptAlert(const QUrl& origin, const QString& message) override;
  bool javaScriptConfirm(const QUrl& origin, const QString& message) override;
  bool javaScriptPrompt(const QUrl& origin, const QString& message, const QString& defaultValue,
                        QString* result) override;

 private:
  BrowserImpl* browser_;
};

class View : public QWebEngineView {
 public:
  explicit View(BrowserImpl* browser) : browser_(browser) {}
  void Detach() {
    browser_ = nullptr;
    onWinIdChange = nullptr;
  }

  // Runs when Qt gives the view another native window (the embedding parents it again).
  std::function<void()> onWinIdChange;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  BrowserImpl* browser_;
};

}  // namespace cefengine
