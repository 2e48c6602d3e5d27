/*
 * Turns frame operations into work on the page. A main frame loads and runs script through the
 * browser's page, while other frames get both as JSON commands sent to their route; process
 * messages take the command path for either kind. Name, URL, parent and the attached flag are read
 * and written under lock_. Detach also stops commands already queued, since each one checks the
 * flag again when it runs.
 */
#include "cef/engine/frame_impl.h"

#include <algorithm>
#include <atomic>

#include <QJsonDocument>
#include <QJsonObject>
#include <QWebEnginePage>

#include "cef/engine/browser_impl.h"
#include "cef/engine/engine_internal.h"
#include "cef/engine/process_message_json.h"

namespace cefengine {
namespace {

// Atomic, so frames made on different threads still get distinct ids.
std::atomic<std::int64_t> g_nextFrameId{1};

}  // namespace

FrameImpl::FrameImpl(BrowserImpl* browser, int route) : browser_(browser), id_(g_nextFrameId++), route_(route) {
  if (!IsMain()) keep_ = browser;  // a main frame is owned by its browser
}

bool FrameImpl::IsValid() { return browser_ && browser_->IsValid() && attached(); }

bool FrameImpl::attached() const {
  std::lock_guard guard(lock_);
  return attached_ && route_ != kNoRoute;
}

CefString FrameImpl::GetName() {
  std::lock_guard guard(lock_);
  return name_;
}

// A main frame asks the browser, so the url given to Attach shows only for other frames.
CefString FrameImpl::GetURL() {
  if (IsMain()) return browser_ ? browser_->CurrentUrl() : CefString();
  std::lock_guard guard(lock_);
  return url_;
}

CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return browser_; }

CefRefPtr<CefFrame> FrameImpl::GetParent() {
  std::lock_guard guard(lock_);
  return parent_;
}

void FrameImpl::Attach(const CefString& name, const CefString& url, CefRefPtr<FrameImpl> parent) {
  std::lock_guard guard(lock_);
  name_ = name;
  url_ = url;
  parent_ = parent;
  attached_ = true;
}

void FrameImpl::Detach() {
  std::lock_guard guard(lock_);
  attached_ = false;
}

void FrameImpl::LoadURL(const CefString& url) {
  if (!IsMain()) return Command("load", QString::fromStdU16String(url));
  CefRefPtr<BrowserImpl> b(browser_);
  if (b) b->Navigate([url](QWebEnginePage& page) { page.load(QUrl(QString::fromStdU16String(url))); });
}

// With start_line 5, four newlines go in front; 1 or less adds none.
void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
  // Blank lines put the code's first line at start_line; the sourceURL names it in error reports.
  QString source = QString(std::max(start_line - 1, 0), QLatin1Char('\n')) + QString::fromStdU16String(code);
  // A line break would end the sourceURL comment and let the rest of the URL run as script.
  QString url = QString::fromStdU16String(script_url);
  url.remove(QLatin1Char('\n')).remove(QLatin1Char('\r'));
  if (!url.isEmpty()) source += QStringLiteral("\n//# sourceURL=") + url;
  if (!IsMain()) return Command("run", source);
  // The embedder's own way in: no eval, so the page's script policy does not apply, and the code
  // is a script of its own.
  CefRefPtr<BrowserImpl> b(browser_);
  if (!b) return;
  // The captured reference keeps the browser object until the task runs, but it may have closed by
  // then, hence the second check.
  RunOnUi([b, source] {
    if (b->IsValid() && b->page()) b->page()->runJavaScript(source);
  });
}

void FrameImpl::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
  if (target_process != PID_RENDERER || !message) return;
  Command("message", QString::fromStdU16String(ProcessMessageToJson(message)));
}

void FrameImpl::Command(const char* kind, const QString& value) {
  CefRefPtr<BrowserImpl> b(browser_);
  if (!b || route_ == kNoRoute) return;
  // Command("load", "a") gives {"load":"a"}; QJsonDocument does the escaping, so value may hold
  // quotes or newlines.
  const QString command =
      QString::fromUtf8(QJsonDocument(QJsonObject{{QLatin1String(kind), value}}).toJson(QJsonDocument::Compact));
  CefRefPtr<FrameImpl> self(this);
  // On the UI thread this sends before Command returns; from elsewhere it is queued, and dropped
  // if the engine is not running.
  RunOnUi([b, self, command] {
    if (b->IsValid() && self->attached()) b->SendToFrame(self->route_, command);
  });
}

}  // namespace cefengine
