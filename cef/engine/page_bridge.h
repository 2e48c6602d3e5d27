#pragma once
// The browser's end of the process-message channel to the page-side script (js/page_bridge.js):
// the script, injected into every frame before the page's own, talks to one Bridge object over a
// QWebChannel. Messages travel as JSON text (process_message_json.h). TID_UI only.

#include <QObject>
#include <QString>

class QWebEnginePage;

namespace cefengine {

class BrowserImpl;

class Bridge : public QObject {
  Q_OBJECT
 public:
  explicit Bridge(BrowserImpl* browser) : browser_(browser) {}
  // Called by the page-side script.
  Q_INVOKABLE void fromPage(const QString& json);
  // The browser is closing: later messages from the page are dropped.
  void Detach() { browser_ = nullptr; }
 signals:
  void toPage(const QString& json);

 private:
  BrowserImpl* browser_;
};

// Injects the page-side script into the page and registers a bridge for the browser; the page owns
// the bridge and the channel.
Bridge* InstallPageBridge(QWebEnginePage& page, BrowserImpl* browser);

}  // namespace cefengine
