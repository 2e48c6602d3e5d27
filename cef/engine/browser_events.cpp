// A browser's page and view events turned into its client's handler callbacks. TID_UI only; a
// handler may close the browser, so each event keeps it alive until the event is done.
#include <cmath>
#include <utility>

#include <QAuthenticator>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineView>

#include "cef/engine/browser_impl.h"
#include "cef/engine/cef_helpers.h"
#include "cef/engine/engine_internal.h"
#include "cef/engine/key_translation.h"
#include "cef/engine/popup_features.h"

namespace cefengine {
namespace {

// The engine names only the asking proxy's host. Its port is known when the fixed proxy server list
// (--proxy-server: "host:port", "scheme://host:port" or "scheme=host:port;...") names that host with
// one port; otherwise (a PAC script, auto-detection, the host twice) it is 0, unknown.
int ConfiguredProxyPort(const QString& proxyHost) {
  int found = 0;
  for (QString entry : QString::fromStdU16String(ProxyServer()).split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
    entry = entry.trimmed();
    if (const qsizetype equals = entry.indexOf(QLatin1Char('=')); equals >= 0) entry = entry.mid(equals + 1);
    if (!entry.contains(QLatin1String("://"))) entry.prepend(QLatin1String("http://"));
    const QUrl url(entry);
    if (!url.isValid() || url.host().compare(proxyHost, Qt::CaseInsensitive) != 0) continue;
    const QString scheme = url.scheme();
    const int port = url.port(scheme == QLatin1String("https")  ? 443
                              : scheme.startsWith(QLatin1String("socks")) ? 1080
                                                                          : 80);
    if (found != 0 && found != port) return 0;
    found = port;
  }
  return found;
}

}  // namespace

bool BrowserImpl::AcceptNavigation(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) {
  CEF_REQUIRE_UI_THREAD();
  const CefRefPtr<BrowserImpl> keepAlive(this);  // a handler may close this browser
  const auto h = Handler(&CefClient::GetRequestHandler);
  if (!h) return true;
  std::uint32_t transition = TT_LINK;
  bool userGesture = false;
  bool isRedirect = false;
  switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
      transition = isMainFrame ? TT_LINK : TT_MANUAL_SUBFRAME;
      userGesture = true;
      break;
    case QWebEnginePage::NavigationTypeTyped: transition = TT_EXPLICIT; break;
    case QWebEnginePage::NavigationTypeFormSubmitted: transition = TT_FORM_SUBMIT; break;
    case QWebEnginePage::NavigationTypeBackForward: transition = TT_EXPLICIT | TT_FORWARD_BACK_FLAG; break;
    case QWebEnginePage::NavigationTypeReload: transition = TT_RELOAD; break;
    case QWebEnginePage::NavigationTypeRedirect:
      // The engine reports server redirects, script redirects and location.reload() alike: a
      // redirect of the main-frame navigation under way keeps that navigation's transition.
      if (isMainFrame && pendingTransition_) {
        transition = *pendingTransition_;
        isRedirect = true;
      } else if (isMainFrame && url.toString().toStdU16String() == CurrentUrl()) {
        transition = TT_RELOAD;
      } else {
        transition = (isMainFrame ? TT_LINK : TT_AUTO_SUBFRAME) | TT_CLIENT_REDIRECT_FLAG;
      }
      break;
    default: transition = isMainFrame ? TT_LINK : TT_AUTO_SUBFRAME; break;
  }
  CefRefPtr<FrameImpl> frame = main_;
  if (!isMainFrame) {
    // The engine does not say which sub-frame navigates.
    frame = new FrameImpl(this, FrameImpl::kNoRoute);
    frame->Attach({}, url.toString().toStdU16String(), main_);
  }
  CefRefPtr<CefRequest> request = new RequestImpl(url.toString().toStdU16String(), static_cast<cef_transition_type_t>(transition));
  const bool accepted = !h->OnBeforeBrowse(this, frame, request, userGesture, isRedirect);
  if (accepted && isMainFrame) pendingTransition_ = transition;
  return accepted;
}

void BrowserImpl::LoadingChanged(const QWebEngineLoadingInfo& info) {
  CEF_REQUIRE_UI_THREAD();
  const CefRefPtr<BrowserImpl> keepAlive(this);  // a handler may close this browser
  const auto h = Handler(&CefClient::GetLoadHandler);
  const CefString url = info.url().toString().toStdU16String();
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
      loading_ = true;
      if (h) {
        h->OnLoadingStateChange(this, true, CanGoBack(), CanGoForward());
        h->OnLoadStart(this, main_, TT_EXPLICIT);
      }
      return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      hasDocument_ = true;
      if (h) {
        const bool hasStatus = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() > 0;
        h->OnLoadEnd(this, main_, hasStatus ? info.errorCode() : 200);
      }
      break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
      if (!h) break;
      // An HTTP status page is a loaded document; the engine's "HTTP errors" (too many redirects,
      // an unsafe port, a broken response) are net errors that show its error page.
      if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        hasDocument_ = true;
        h->OnLoadEnd(this, main_, info.errorCode());
      } else {
        const int code = info.errorCode() == 0 ? ERR_FAILED : -std::abs(info.errorCode());
        h->OnLoadError(this, main_, static_cast<cef_errorcode_t>(code), info.errorString().toStdU16String(), url);
      }
      break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
      if (h) h->OnLoadError(this, main_, ERR_ABORTED, "net::ERR_ABORTED", url);
      break;
  }
  loading_ = false;
  pendingTransition_.reset();
  if (h) h->OnLoadingStateChange(this, false, CanGoBack(), CanGoForward());
}

void BrowserImpl::WindowOpening(const QString& url, const QString& name, const QString& features) {
  CEF_REQUIRE_UI_THREAD();
  opening_ = Opening{QUrl(url), name.toStdU16String(), features.toStdU16String()};
}

void BrowserImpl::NewWindow(QWebEngineNewWindowRequest& request) {
  CEF_REQUIRE_UI_THREAD();
  const CefRefPtr<BrowserImpl> keepAlive(this);  // a handler may close this browser
  // The script's report, when this request is the window.open it announced; a report for another
  // URL was a window.open that opened no window (it found its target by name, or failed).
  std::optional<Opening> opening = std::exchange(opening_, std::nullopt);
  const QUrl requested = request.requestedUrl();
  if (opening && !(opening->url == requested || (requested.isEmpty() && opening->url == QUrl("about:blank")))) {
    opening.reset();
  }
  CefPopupFeatures features;
  if (opening) {
    features = ParsePopupFeatures(opening->features);
  } else {
    // Links and unannounced scripts: the engine's rectangle, fitted to the screen, with an unasked
    // position at 0.
    const QRect g = request.requestedGeometry();
    if (g.width() > 0) features.width = g.width(), features.widthSet = 1;
    if (g.height() > 0) features.height = g.height(), features.heightSet = 1;
    if (g.x() != 0 || g.y() != 0) features.x = g.x(), features.xSet = 1, features.y = g.y(), features.ySet = 1;
  }
  features.isPopup = request.destination() == QWebEngineNewWindowRequest::InNewDialog;

  CefWindowInfo windowInfo;
  windowInfo.SetAsPopup(0, {});
  if (features.xSet) windowInfo.x = features.x;
  if (features.ySet) windowInfo.y = features.y;
  if (features.widthSet) windowInfo.width = features.width;
  if (features.heightSet) windowInfo.height = features.height;

  cef_window_open_disposition_t disposition = WOD_NEW_WINDOW;
  switch (request.destination()) {
    case QWebEngineNewWindowRequest::InNewTab: disposition = WOD_NEW_FOREGROUND_TAB; break;
    case QWebEngineNewWindowRequest::InNewBackgroundTab: disposition = WOD_NEW_BACKGROUND_TAB; break;
    case QWebEngineNewWindowRequest::InNewDialog: disposition = WOD_NEW_POPUP; break;
    case QWebEngineNewWindowRequest::InNewWindow: disposition = WOD_NEW_WINDOW; break;
  }

  if (!opening && (disposition == WOD_NEW_FOREGROUND_TAB || disposition == WOD_NEW_BACKGROUND_TAB)) {
    // Ctrl- and middle-clicks and "open in new tab": the request handler may take them over. A
    // script's window.open is a popup request whatever its disposition.
    const auto r = Handler(&CefClient::GetRequestHandler);
    if (r && r->OnOpenURLFromTab(this, main_, requested.toString().toStdU16String(), disposition,
                                 request.isUserInitiated())) {
      return;
    }
  }

  CefRefPtr<CefClient> client = client_;
  CefBrowserSettings settings;
  bool noJavascriptAccess = false;
  const auto h = Handler(&CefClient::GetLifeSpanHandler);
  const CefString targetName = opening ? opening->name : CefString();
  if (h && h->OnBeforePopup(this, main_, requested.toString().toStdU16String(), targetName, disposition,
                            request.isUserInitiated(), features, windowInfo, client, settings, &noJavascriptAccess)) {
    return;  // left unhandled, the request opens nothing
  }
  CefRefPtr<BrowserImpl> popup = new BrowserImpl(client, windowInfo, true, windowHandle_);
  popup->Create(CefString(), settings, &request);
}

void BrowserImpl::Authenticate(const QUrl& url, QAuthenticator* auth, bool isProxy, const QString& proxyHost) {
  CEF_REQUIRE_UI_THREAD();
  const CefRefPtr<BrowserImpl> keepAlive(this);  // a handler may close this browser
  const auto h = Handler(&CefClient::GetRequestHandler);
  CefRefPtr<AuthCallbackImpl> callback = new AuthCallbackImpl();
  CefString host = url.host().toStdU16String();
  int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
  if (isProxy) {
    host = proxyHost.toStdU16String();
    port = ConfiguredProxyPort(proxyHost);
  }
  const QString scheme = auth->option(QStringLiteral("scheme")).toString();
  if (!h || !h->GetAuthCredentials(this, url.toString().toStdU16String(), isProxy, host, port,
                                   auth->realm().toStdU16String(), scheme.toStdU16String(), callback)) {
    *auth = QAuthenticator();  // an empty authenticator cancels; anything else makes Chromium ask again
    return;
  }
  // The engine asks synchronously; the answer may come later, from a task or another thread.
  if (!callback->done) {
    QEventLoop loop;
    callback->loop = &loop;
    pendingAuth_ = callback;
    loop.exec();
    pendingAuth_ = nullptr;
  }
  if (!callback->accepted) {
    *auth = QAuthenticator();
    return;
  }
  auth->setUser(QString::fromStdU16String(callback->user));
  auth->setPassword(QString::fromStdU16String(callback->password));
}

void BrowserImpl::Console(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message, int line,
                          const QString& source) {
  CEF_REQUIRE_UI_THREAD();
  // The page-side script's mark of a new top document (js/page_bridge.js), in order with the page's
  // dialogs: an alert still up is the old document's, raised after the navigation took the last one
  // down. Page script logging the mark can do no more than take an alert down.
  if (message == QLatin1String("cefbridge:new-document")) {
    DismissPageDialog();
    return;
  }
  const auto h = Handler(&CefClient::GetDisplayHandler);
  if (!h) return;
  const cef_log_severity_t severity = level == QWebEnginePage::ErrorMessageLevel     ? LOGSEVERITY_ERROR
                                      : level == QWebEnginePage::WarningMessageLevel ? LOGSEVERITY_WARNING
                                                                                     : LOGSEVERITY_INFO;
  h->OnConsoleMessage(this, severity, message.toStdU16String(), source.toStdU16String(), line);
}

void BrowserImpl::ContextMenu(QContextMenuEvent* event) {
  CEF_REQUIRE_UI_THREAD();
  const CefRefPtr<BrowserImpl> keepAlive(this);  // a handler may close this browser
  QWebEngineContextMenuRequest* request = view_->lastContextMenuRequest();
  if (!request) return;
  QMenu* menu = view_->createStandardContextMenu();
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (const auto h = Handler(&CefClient::GetContextMenuHandler)) {
    CefRefPtr<ContextMenuParamsImpl> params = new ContextMenuParamsImpl(*request, CurrentUrl());
    h->OnBeforeContextMenu(this, main_, params, new MenuModelImpl(menu));
    if (menu->actions().isEmpty()) {
      delete menu;  // an emptied menu is not shown
      return;
    }
    CefRefPtr<BrowserImpl> self(this);
    QObject::connect(menu, &QMenu::aboutToHide, [self, h] {
      if (!self->closed_) h->OnContextMenuDismissed(self, self->main_);
    });
  }
  menu->popup(event->globalPos());
}

bool BrowserImpl::Key(QKeyEvent* event) {
  CEF_REQUIRE_UI_THREAD();
  const CefRefPtr<BrowserImpl> keepAlive(this);  // a handler may close this browser
  const auto h = Handler(&CefClient::GetKeyboardHandler);
  if (!h) return false;
  const TranslatedKey key = TranslateKey(*event, windowHandle_);
  // The handler starts from Qt's verdict on the press (IsBrowserShortcut) and may change it. Qt
  // reports no keys the page left back to an embedded view, so OnKeyEvent is asked at once: its
  // true takes a shortcut from the page; any other key reaches the page still, as it would have
  // before OnKeyEvent.
  const auto handled = [&](const TranslatedKey& k, bool isShortcut) {
    if (h->OnPreKeyEvent(this, k.event, &k.os, &isShortcut)) return true;
    return h->OnKeyEvent(this, k.event, &k.os) && isShortcut;
  };
  if (handled(key, IsBrowserShortcut(*event))) return true;
  // A press that types a character is followed by that character, as the keyboard messages are.
  const auto typed = CharacterOf(key);
  return typed && handled(*typed, false);
}

}  // namespace cefengine
