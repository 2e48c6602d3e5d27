#pragma once
// The browser's end of the process-message channel to the page-side script (js/page_bridge.js):
// the script, injected into every frame before the page's own, has a half in a world of its own
// that talks to one Bridge object over a QWebChannel, out of the page script's reach, and a half in
// the page's world that carries the page's messages to it. Only the top frame has the channel: the
// other frames' halves reach it through the top frame's, which numbers them (routes, 0 for the top
// frame) and reports their documents. Messages travel as JSON text (process_message_json.h). TID_UI
// only.

#include <QObject>
#include <QString>
#include <cstdint>

class QWebEnginePage;

namespace cefengine {

class BrowserImpl;

class Bridge : public QObject {
  Q_OBJECT
  // The page-side script writes "route:json" here to send a message: a property write is one
  // channel message, a method call two (the call and its answer). Reads answer nothing.
  Q_PROPERTY(QString inbox READ inbox WRITE setInbox NOTIFY inboxChanged)

 public:
  explicit Bridge(BrowserImpl* browser) : browser_(browser) {}
  QString inbox() const { return {}; }
  void setInbox(const QString& message);
  // Called by the page-side script.
  // A frame's new document; answers the id of its script context: never 0, unique in this
  // browser until the count wraps.
  Q_INVOKABLE int frameAttached(int route, int parentRoute, const QString& name, const QString& url);
  Q_INVOKABLE void frameDetached(int route);
  // A script's window.open, just before the engine's window request for it.
  Q_INVOKABLE void windowOpening(const QString& url, const QString& name, const QString& features);
  // The browser is closing: later messages from the page are dropped.
  void Detach() { browser_ = nullptr; }
 signals:
  // A command for the frame's script: {"message": json}, {"run": script} or {"load": url}.
  void toFrame(int route, const QString& command);
  void inboxChanged();  // never emitted: the channel wants a notify signal for a writable property

 private:
  BrowserImpl* browser_;
  std::uint32_t contextIds_ = 0;  // wraps as the page's int32 ids do
};

// Injects the page-side script, followed by the registered extensions (CefRegisterExtension), into
// the page and registers a bridge for the browser; the page owns the bridge and the channel.
Bridge* InstallPageBridge(QWebEnginePage& page, BrowserImpl* browser);

}  // namespace cefengine
