/*
 * Ties one message router to the own browser: OnBrowserCreated makes it, the engine callbacks pass
 * their events on to it, and CreateJavascriptBinder connects new binders to it. Before the router
 * exists the events are dropped and process messages count as unhandled. The callbacks and the
 * binder factory may run on different threads, so they reach the router through GetRouter.
 */
#include "cefsetup/browserwindow/routing_browser_window_delegate.h"

#include <mutex>
#include <stdexcept>

#include "cef/engine/cef_helpers.h"

namespace cefsetup::browserwindow {

RoutingBrowserWindowDelegate::RoutingBrowserWindowDelegate(
    std::shared_ptr<binder::IRemoteCallsLogger> remoteCallsLogger)
    : remoteCallsLogger_(std::move(remoteCallsLogger)), config_(cefclient::DefaultMessageRouterConfig()) {}

std::shared_ptr<rpc::IJavascriptBinder> RoutingBrowserWindowDelegate::CreateJavascriptBinder(
    std::shared_ptr<brimlowutils::concurrency::IDispatcher> dispatcher) {
  CefRefPtr<CefBrowser> browser = GetOwnBrowser();
  CefRefPtr<cefclient::browser::CMessageRouterBrowserSide> router = GetRouter();
  // Browser and router are fetched separately, so a call on another thread may find one without
  // the other; both are needed to connect.
  if (!browser || !router) throw std::logic_error("no browser to bind to yet");
  auto binder = std::make_shared<rpc::CJavascriptBinder>(std::move(dispatcher), remoteCallsLogger_);
  // The binder builds its scripts from the function names in this config, so it must be the one
  // the router was made with.
  binder->Connect(browser, router, config_);
  return binder;
}

void RoutingBrowserWindowDelegate::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  BaseBrowserWindowDelegate::OnBrowserCreated(browser);
  // Other browsers reported here make no router.
  if (!IsOwnBrowser(browser)) return;
  std::unique_lock lock(routerMutex_);
  // A router that is already there stays, since binders may be registered with it.
  if (!router_) router_ = new cefclient::browser::CMessageRouterBrowserSide(config_);
}

void RoutingBrowserWindowDelegate::OnBrowserClosed(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (IsOwnBrowser(browser)) {
    // The router hears of the close before the base class handles it, the reverse of the order at
    // creation.
    if (auto router = GetRouter()) router->OnBeforeClose(browser);
  }
  BaseBrowserWindowDelegate::OnBrowserClosed(browser);
}

bool RoutingBrowserWindowDelegate::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                            CefProcessId sourceProcess,
                                                            CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  auto router = GetRouter();
  return router && router->OnProcessMessageReceived(browser, frame, sourceProcess, message);
}

void RoutingBrowserWindowDelegate::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser,
                                                             cef_termination_status_t) {
  CEF_REQUIRE_UI_THREAD();
  if (auto router = GetRouter()) router->OnRenderProcessTerminated(browser);
}

bool RoutingBrowserWindowDelegate::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                  CefRefPtr<CefRequest>, bool, bool) {
  CEF_REQUIRE_UI_THREAD();
  if (auto router = GetRouter()) router->OnBeforeBrowse(browser, frame);
  // False lets the navigation go ahead; the router is only told of it.
  return false;
}

void RoutingBrowserWindowDelegate::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int) {
  CEF_REQUIRE_UI_THREAD();
  if (auto router = GetRouter()) router->OnLoadEnd(browser, frame);
}

void RoutingBrowserWindowDelegate::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                               cef_errorcode_t, const CefString&, const CefString&) {
  CEF_REQUIRE_UI_THREAD();
  if (auto router = GetRouter()) router->OnLoadError(browser, frame);
}

CefRefPtr<cefclient::browser::CMessageRouterBrowserSide> RoutingBrowserWindowDelegate::GetRouter() const {
  // The lock covers just the copying of the reference, so callers use the router with no lock held
  // and may come back here from within its calls.
  std::shared_lock lock(routerMutex_);
  return router_;
}

}  // namespace cefsetup::browserwindow
