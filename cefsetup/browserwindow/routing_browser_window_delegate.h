#pragma once
// The browser half of the message router for the own browser (made when that browser is created)
// and the Javascript binders that stand on it.
//
// Threads: callbacks on the engine's UI thread; CreateJavascriptBinder from any thread (the web
// view calls it on the UI thread). The router is guarded by a reader/writer lock of its own.

#include <memory>
#include <shared_mutex>

#include "cef/libcef_client/browser/message_router_browser_side.h"
#include "cef/libcef_client/message_router_config.h"
#include "cefsetup/binder/remote_calls_logger.h"
#include "cefsetup/browserwindow/base_browser_window_delegate.h"
#include "cefsetup/rpc/javascript_binder_factory.h"

namespace cefsetup::browserwindow {

class RoutingBrowserWindowDelegate : public rpc::IJavascriptBinderFactory, public BaseBrowserWindowDelegate {
 public:
  // The binders it makes log their remote calls to `remoteCallsLogger`.
  explicit RoutingBrowserWindowDelegate(std::shared_ptr<binder::IRemoteCallsLogger> remoteCallsLogger);

  // Throws std::logic_error before the own browser exists.
  std::shared_ptr<rpc::IJavascriptBinder> CreateJavascriptBinder(
      std::shared_ptr<brimlowutils::concurrency::IDispatcher> dispatcher) override;

  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override;
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool userGesture, bool isRedirect) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int statusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;

 private:
  CefRefPtr<cefclient::browser::CMessageRouterBrowserSide> GetRouter() const;

  std::shared_ptr<binder::IRemoteCallsLogger> remoteCallsLogger_;
  cefclient::CMessageRouterConfig config_;
  mutable std::shared_mutex routerMutex_;
  CefRefPtr<cefclient::browser::CMessageRouterBrowserSide> router_;  // guarded by routerMutex_
};

}  // namespace cefsetup::browserwindow
