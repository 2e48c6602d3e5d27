/*
 * Runs a browser's life from construction to teardown and carries the client's commands to its Qt
 * page. The constructor makes only the main frame; Create then builds the view, page and bridge,
 * connects the page's signals to handler callbacks and enters the browser in a map by id. Destroy
 * takes this apart again and removes the entry. Commands pass through OnUi, which moves them to
 * the UI thread and drops them once the browser is closed or its page is gone. Navigation commands
 * pass through Navigate first, so that an open page dialog does not hold them up.
 */
#include "cef/engine/browser_impl.h"

#include <cmath>
#include <map>

#include <QAuthenticator>
#include <QColor>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineProfile>
#include <QWindow>

#include "cef/engine/browser_widgets.h"
#include "cef/engine/cef_helpers.h"
#include "cef/engine/engine_internal.h"
#include "cef/engine/page_bridge.h"

namespace cefengine {
namespace {

// The map holds a counted reference, so an open browser stays alive even if its client keeps none.
// Its order is that of the ids.
std::map<int, CefRefPtr<BrowserImpl>>& Browsers() {
  CEF_REQUIRE_UI_THREAD();
  static std::map<int, CefRefPtr<BrowserImpl>> browsers;
  return browsers;
}
std::atomic<int> g_nextBrowserId{1};

// The page's background: a windowless browser may be transparent (alpha 0, the default), a windowed
// one is opaque and white unless given an opaque colour; alpha is otherwise ignored.
QColor BackgroundColor(std::uint32_t color, bool windowless) {
  const int alpha = static_cast<int>(color >> 24);
  if (windowless && alpha == 0) return Qt::transparent;
  if (!windowless && alpha != 0xFF) return Qt::white;
  // fromRgb ignores alpha, so the result is opaque: 0x80FF0000 gives a windowless browser solid
  // red, while a windowed one already got white above because 0x80 is not 0xFF.
  return QColor::fromRgb(static_cast<QRgb>(color & 0xFFFFFFu));
}

}  // namespace

BrowserImpl::BrowserImpl(CefRefPtr<CefClient> client, const CefWindowInfo& info, bool popup, CefWindowHandle opener)
    : id_(g_nextBrowserId++), client_(client), info_(info), popup_(popup), opener_(opener),
      main_(new FrameImpl(this, FrameImpl::kMainRoute)) {}

BrowserImpl* BrowserImpl::FromWindow(CefWindowHandle window) {
  // windowHandle_ starts at 0, so a search for 0 could match a browser that has no window yet.
  if (window == 0) return nullptr;
  for (const auto& [id, browser] : Browsers()) {
    if (browser->windowHandle_ == window && browser->view_) return browser.get();
  }
  return nullptr;
}

bool BrowserImpl::EmbeddedIn(CefWindowHandle parent) const {
  return parent != 0 && foreignParent_ && (info_.style & WS_CHILD) && info_.parent_window == parent && view_;
}

BrowserImpl* BrowserImpl::FromParentWindow(CefWindowHandle parent) {
  for (const auto& [id, browser] : Browsers()) {
    if (browser->EmbeddedIn(parent)) return browser.get();
  }
  return nullptr;
}

void BrowserImpl::CloseEmbeddedIn(CefWindowHandle parent) {
  // Closing can reach Destroy, which erases from the map, so the matches are collected before the
  // first one is closed. The references keep them alive meanwhile.
  std::vector<CefRefPtr<BrowserImpl>> embedded;
  for (const auto& [id, browser] : Browsers()) {
    if (browser->EmbeddedIn(parent)) embedded.push_back(browser);
  }
  for (const auto& browser : embedded) browser->CloseBrowser(true);
}

void BrowserImpl::Create(const CefString& url, const CefBrowserSettings& settings, QWebEngineNewWindowRequest* request) {
  CEF_REQUIRE_UI_THREAD();
  view_ = new View(this);
  page_ = new Page(Profile(), this);
  const QColor background = BackgroundColor(settings.background_color, IsWindowRenderingDisabled());
  page_->setBackgroundColor(background);
  if (background.alpha() == 0) view_->setAttribute(Qt::WA_TranslucentBackground);  // grabbed without a fill
  // The bridge and the signal connections are in place before the page gets content from openIn or
  // load, so its first reports are not missed.
  bridge_ = InstallPageBridge(*page_, this);
  ConnectPageSignals();
  view_->setPage(page_);
  if (request) request->openIn(page_);
  if (IsWindowRenderingDisabled()) {
    // Rendered without a window on screen; frames are grabbed for the render handler.
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    CefRect rect;
    if (auto r = Handler(&CefClient::GetRenderHandler)) r->GetViewRect(this, rect);
    // Without a render handler, or with an empty rectangle from it, the view is 1 by 1, so there
    // is something to grab.
    view_->resize(std::max(rect.width, 1), std::max(rect.height, 1));
    // The view must still be shown: with WA_DontShowOnScreen set, Qt treats it as visible but puts
    // no window on the screen.
    view_->show();
    paintTimer_ = new QTimer(view_);
    QObject::connect(paintTimer_, &QTimer::timeout, view_, [this] { Paint(false); });
    // The integer division gives 33 ms, about 30 checks a second.
    paintTimer_->start(1000 / 30);
  } else {
    Embed();
  }

  // The browser is built and registered before OnAfterCreated, so the client can use it and look
  // it up from there. The load comes last, so the client knows the browser before the navigation
  // starts.
  Browsers()[id_] = this;
  if (auto h = Handler(&CefClient::GetLifeSpanHandler)) h->OnAfterCreated(this);
  if (!url.empty()) page_->load(QUrl(QString::fromStdU16String(url)));
}

// The page's signals that need no more than a line to become a handler callback; the larger
// events have their own methods (browser_events.cpp).
void BrowserImpl::ConnectPageSignals() {
  // page_ is also the context object of these connections, so they end with the page, and Destroy
  // can cut them with a single disconnect.
  QObject::connect(page_, &QWebEnginePage::loadingChanged, page_,
                   [this](const QWebEngineLoadingInfo& i) { LoadingChanged(i); });
  QObject::connect(page_, &QWebEnginePage::titleChanged, page_, [this](const QString& title) {
    CEF_REQUIRE_UI_THREAD();
    if (auto h = Handler(&CefClient::GetDisplayHandler)) h->OnTitleChange(this, title.toStdU16String());
  });
  QObject::connect(page_, &QWebEnginePage::urlChanged, page_, [this](const QUrl& url) {
    CEF_REQUIRE_UI_THREAD();
    const CefString address = url.toString().toStdU16String();
    {
      // The lock covers the assignment only. Held during OnAddressChange, it would deadlock a
      // handler that asks for CurrentUrl.
      std::lock_guard guard(urlLock_);
      url_ = address;
    }
    if (auto h = Handler(&CefClient::GetDisplayHandler)) h->OnAddressChange(this, main_, address);
  });
  QObject::connect(page_, &QWebEnginePage::newWindowRequested, page_,
                   [this](QWebEngineNewWindowRequest& r) { NewWindow(r); });
  QObject::connect(page_, &QWebEnginePage::authenticationRequired, page_,
                   [this](const QUrl& url, QAuthenticator* a) { Authenticate(url, a, false, {}); });
  QObject::connect(page_, &QWebEnginePage::proxyAuthenticationRequired, page_,
                   [this](const QUrl& url, QAuthenticator* a, const QString& host) { Authenticate(url, a, true, host); });
  QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, page_,
                   [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                     CEF_REQUIRE_UI_THREAD();
                     // Whatever is neither killed nor crashed, a normal exit included, is reported
                     // as abnormal.
                     const cef_termination_status_t s =
                         status == QWebEnginePage::KilledTerminationStatus    ? TS_PROCESS_WAS_KILLED
                         : status == QWebEnginePage::CrashedTerminationStatus ? TS_PROCESS_CRASHED
                                                                              : TS_ABNORMAL_TERMINATION;
                     if (auto h = Handler(&CefClient::GetRequestHandler)) h->OnRenderProcessTerminated(this, s);
                   });
  QObject::connect(page_, &QWebEnginePage::renderProcessPidChanged, page_, [this](qint64 pid) {
    CEF_REQUIRE_UI_THREAD();
    // A pid of 0 means there is no render process, so only a process that exists counts as ready.
    if (auto h = Handler(&CefClient::GetRequestHandler); h && pid != 0) h->OnRenderViewReady(this);
  });
  QObject::connect(page_, &QWebEnginePage::fullScreenRequested, page_, [this](QWebEngineFullScreenRequest r) {
    CEF_REQUIRE_UI_THREAD();
    r.accept();
    if (auto h = Handler(&CefClient::GetDisplayHandler)) h->OnFullscreenModeChange(this, r.toggleOn());
  });
  QObject::connect(page_, &QWebEnginePage::windowCloseRequested, page_, [this] { CloseBrowser(false); });
}

void BrowserImpl::Destroy() {
  CEF_REQUIRE_UI_THREAD();
  if (closed_) return;
  // Erasing the map entry at the end may drop the last other reference, and this one keeps the
  // object alive until the method returns.
  CefRefPtr<BrowserImpl> self(this);
  // The client is told while the browser is still whole: IsValid returns true and page_ is set
  // during the callback.
  if (auto h = Handler(&CefClient::GetLifeSpanHandler)) h->OnBeforeClose(this);
  closed_ = true;
  if (pendingAuth_) pendingAuth_->Cancel();  // ends the wait of a request still on the stack
  if (devTools_) devTools_->Destroy();
  if (paintTimer_) paintTimer_->stop();  // it lives on with the view until that is deleted
  if (auto* view = static_cast<View*>(view_.data())) {
    view->Detach();
    view->hide();
  }
  if (auto* page = static_cast<Page*>(page_.data())) {
    // The lambdas hold a bare this, and deleteLater leaves the page alive for a while, so a late
    // signal could otherwise reach a browser already freed.
    QObject::disconnect(page, nullptr, page, nullptr);
    page->Detach();
  }
  if (bridge_) bridge_->Detach();
  {
    std::lock_guard guard(framesLock_);
    for (const auto& [route, frame] : subFrames_) frame->Detach();
    subFrames_.clear();  // they hold this browser
  }
  DismissPageDialog();
  if (view_) view_->deleteLater();
  if (page_) page_->deleteLater();
  if (foreignParent_) foreignParent_->deleteLater();  // after the view, whose window it holds
  foreignParent_ = nullptr;
  Browsers().erase(id_);
}

void BrowserImpl::CloseBrowser(bool force_close) {
  OnUi([force_close](BrowserImpl& b) {
    CefRefPtr<BrowserImpl> self(&b);
    const auto h = b.Handler(&CefClient::GetLifeSpanHandler);
    // DoClose is asked even when the close is forced, but then its answer does not count: true
    // with force_close false leaves the browser open, true with force_close true still destroys
    // it.
    const bool takenOver = h && h->DoClose(&b);
    if (takenOver && !force_close) return;
    b.Destroy();
  });
}

bool BrowserImpl::TryCloseBrowser() {
  CEF_REQUIRE_UI_THREAD();
  CloseBrowser(false);
  // The answer is false when DoClose took the close over, since closed_ is set only in Destroy.
  return closed_;
}

void BrowserImpl::OnUi(std::function<void(BrowserImpl&)> f) {
  CefRefPtr<BrowserImpl> self(this);
  RunOnUi([self, f = std::move(f)] {
    // The check is made when f runs, not when it is queued, because the browser may close in
    // between. self keeps the object readable until then.
    if (!self->closed_ && self->page_) f(*self);
  });
}

CefString BrowserImpl::CurrentUrl() const {
  std::lock_guard guard(urlLock_);
  return url_;
}

QWidget* BrowserImpl::InputWidget() const {
  // Qt WebEngine handles input in an inner widget, which it sets as the view's focus proxy; events
  // sent to the view itself would not reach the page. Until there is one, the view stands in.
  QWidget* proxy = view_ ? view_->focusProxy() : nullptr;
  return proxy ? proxy : view_.data();
}

// ---- state

bool BrowserImpl::IsValid() { return !closed_; }

CefWindowHandle BrowserImpl::GetWindowHandle() { return windowHandle_; }

bool BrowserImpl::CanGoBack() {
  CEF_REQUIRE_UI_THREAD();
  return page_ && page_->history()->canGoBack();
}

bool BrowserImpl::CanGoForward() {
  CEF_REQUIRE_UI_THREAD();
  return page_ && page_->history()->canGoForward();
}

bool BrowserImpl::IsLoading() {
  CEF_REQUIRE_UI_THREAD();
  return loading_;
}

bool BrowserImpl::HasDocument() {
  CEF_REQUIRE_UI_THREAD();
  return hasDocument_;
}

double BrowserImpl::GetZoomLevel() {
  CEF_REQUIRE_UI_THREAD();
  // A level is a power of 1.2, so a factor of 1.44 is level 2 and a factor of 1 is level 0.
  // SetZoomLevel does the reverse.
  return page_ ? std::log(page_->zoomFactor()) / std::log(1.2) : 0;
}

bool BrowserImpl::HasDevTools() {
  CEF_REQUIRE_UI_THREAD();
  // A closed DevTools browser stays in devTools_ until ShowDevTools replaces it, so the pointer
  // alone does not tell.
  return devTools_ && !devTools_->closed();
}

// ---- commands, moved to TID_UI

void BrowserImpl::GoBack() { Navigate([](QWebEnginePage& page) { page.triggerAction(QWebEnginePage::Back); }); }
void BrowserImpl::GoForward() { Navigate([](QWebEnginePage& page) { page.triggerAction(QWebEnginePage::Forward); }); }
void BrowserImpl::Reload() { Navigate([](QWebEnginePage& page) { page.triggerAction(QWebEnginePage::Reload); }); }
void BrowserImpl::ReloadIgnoreCache() {
  Navigate([](QWebEnginePage& page) { page.triggerAction(QWebEnginePage::ReloadAndBypassCache); });
}
void BrowserImpl::StopLoad() { Navigate([](QWebEnginePage& page) { page.triggerAction(QWebEnginePage::Stop); }); }

void BrowserImpl::Navigate(std::function<void(QWebEnginePage&)> f) {
  OnUi([f = std::move(f)](BrowserImpl& b) {
    b.DismissPageDialog();  // the page's script goes on once its dialog returned, and the navigation with it
    f(*b.page_);
  });
}

void BrowserImpl::SetFocus(bool focus) {
  OnUi([focus](BrowserImpl& b) { focus ? b.view_->setFocus() : b.view_->clearFocus(); });
}

void BrowserImpl::SetZoomLevel(double level) {
  // Qt accepts factors from 0.25 to 5, which is levels from about -7.6 to 8.8.
  OnUi([level](BrowserImpl& b) { b.page_->setZoomFactor(std::pow(1.2, level)); });
}

void BrowserImpl::SetDeviceEmulation(bool enabled, float scale) {
  // scale is a factor, not a level: 1.5 shows the page at 150 percent. SetZoomLevel writes the
  // same page property, so the later call wins.
  OnUi([enabled, scale](BrowserImpl& b) { b.page_->setZoomFactor(enabled ? scale : 1.0); });
}

void BrowserImpl::WasResized() { OnUi([](BrowserImpl& b) { b.Paint(true); }); }
void BrowserImpl::WasHidden(bool hidden) { OnUi([hidden](BrowserImpl& b) { b.view_->setVisible(!hidden); }); }
void BrowserImpl::Invalidate(cef_paint_element_type_t) { OnUi([](BrowserImpl& b) { b.Paint(true); }); }

void BrowserImpl::SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp, int) {
  OnUi([event, type, mouseUp](BrowserImpl& b) {
    const Qt::MouseButton button =
        type == MBT_RIGHT ? Qt::RightButton : type == MBT_MIDDLE ? Qt::MiddleButton : Qt::LeftButton;
    QWidget* target = b.InputWidget();
    const QPointF local(event.x, event.y);
    // Qt wants the buttons still down after the event, so a press lists its own button and a
    // release lists none.
    QMouseEvent e(mouseUp ? QEvent::MouseButtonRelease : QEvent::MouseButtonPress, local, target->mapToGlobal(local),
                  button, mouseUp ? Qt::NoButton : button, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &e);
  });
}

void BrowserImpl::ShowDevTools(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                               const CefBrowserSettings&, const CefPoint&) {
  OnUi([window_info, client](BrowserImpl& b) {
    if (b.devTools_ && !b.devTools_->closed()) {
      b.devTools_->view_->raise();
      return;
    }
    b.devTools_ = new BrowserImpl(client, window_info, false, b.windowHandle_);
    // Create has to come before setDevToolsPage, because page() is null until then. The empty URL
    // loads nothing; Qt fills the page with the tools once it is attached.
    b.devTools_->Create(CefString(), CefBrowserSettings());
    b.page_->setDevToolsPage(b.devTools_->page());
  });
}

void BrowserImpl::CloseDevTools() {
  OnUi([](BrowserImpl& b) {
    if (b.devTools_) b.devTools_->CloseBrowser(true);
  });
}

// ---- engine entry points

void CreateBrowserOnUi(const CefWindowInfo& info, CefRefPtr<CefClient> client, const CefString& url,
                       const CefBrowserSettings& settings) {
  CefRefPtr<BrowserImpl> browser = new BrowserImpl(client, info, false, 0);
  browser->Create(url, settings);
}

void DestroyAllBrowsers() {
  // The loop runs over a copy because Destroy erases from the map. A DevTools browser already
  // destroyed along with its owner comes up again here and returns at once on closed_.
  const auto browsers = Browsers();
  for (const auto& [id, browser] : browsers) browser->Destroy();
  Browsers().clear();
}

}  // namespace cefengine

bool CefBrowserHost::CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue>,
                                   CefRefPtr<CefRequestContext>) {
  // The arguments are captured by copy, as the caller's references may be gone by the time the
  // task runs.
  return cefengine::PostToUi([=] { cefengine::CreateBrowserOnUi(window_info, client, url, settings); });
}
