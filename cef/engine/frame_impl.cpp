#include "cef/engine/frame_impl.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QWebEnginePage>

#include "cef/engine/browser_impl.h"
#include "cef/engine/engine_internal.h"
#include "cef/engine/process_message_json.h"

namespace cefengine {
namespace {

// A script string literal of the text.
QString JsQuote(const QString& text) {
  return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

}  // namespace

bool FrameImpl::IsValid() { return browser_ && browser_->IsValid(); }

CefString FrameImpl::GetURL() {
  if (!main_) return url_;
  return browser_ ? browser_->CurrentUrl() : CefString();
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return browser_; }

CefRefPtr<CefFrame> FrameImpl::GetParent() { return main_ || !browser_ ? nullptr : browser_->GetMainFrame(); }

void FrameImpl::LoadURL(const CefString& url) {
  CefRefPtr<BrowserImpl> b(browser_);
  if (!b) return;
  RunOnUi([b, url] {
    if (b->IsValid() && b->page()) b->page()->load(QUrl(QString::fromStdU16String(url)));
  });
}

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
  // runJavaScript hides exceptions; report them to the console as the page's own errors would be.
  const QString wrapped =
      QStringLiteral("try { (0, eval)(%1); } catch (e) { console.error('Uncaught ' + e + ' (' + %2 + ':%3)'); }")
          .arg(JsQuote(QString::fromStdU16String(code)), JsQuote(QString::fromStdU16String(script_url)))
          .arg(start_line);
  CefRefPtr<BrowserImpl> b(browser_);
  if (!b) return;
  RunOnUi([b, wrapped] {
    if (b->IsValid() && b->page()) b->page()->runJavaScript(wrapped);
  });
}

void FrameImpl::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
  if (target_process != PID_RENDERER || !message) return;
  const QString json = QString::fromStdU16String(ProcessMessageToJson(message));
  CefRefPtr<BrowserImpl> b(browser_);
  if (!b) return;
  RunOnUi([b, json] {
    if (b->IsValid()) b->SendToPage(json);
  });
}

}  // namespace cefengine
