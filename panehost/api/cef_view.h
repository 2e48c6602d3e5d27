#pragma once
// CefView: the host's handle on one embedded browser. Forwards each call to the web view and turns
// the web view's promises and signals into calls of the host's handlers. Made by the context's
// CreateView; reaches the host only once its web view exists.
//
// Threads: every method runs on the main thread (the server's apartment) and every completion runs
// there too, from the context's deferred task queue, after the method returned. The two navigation
// event handlers are the exception: the web view raises them on the engine's UI thread, while the
// engine waits, so they are kept in the Global Interface Table and fetched there at each event.
// The engine waits for a navigation-starting answer at most two seconds (every view of the server
// waits with it), asked from a thread of its own; a handler that takes longer has its navigation
// cancelled.
//
// Limits a host may cross: a view made without the Javascript binder capability refuses
// BindNativeOperation (E_FAIL) and its script calls complete with E_FAIL; a view released while
// its browser is open closes that browser. CallJavascript's arguments must be a JSON array text,
// or the call returns E_INVALIDARG and its handler is never called.

#include <memory>

#include "PaneHost.h"
#include "libwebview/api/view/web_view.h"
#include "panehost/module/pane_host_module.h"
#include "platform/thread_checker.h"
#include "signals/connection.h"

namespace panehost {

class CefContext;

class CefView : public ICefView {
 public:
  using Interfaces = platform::com::Implements<ICefView>;

  explicit CefView(platform::com::ComPtr<CefContext> context);

  // Once, when the view's creation completes.
  void SetWebView(std::shared_ptr<libwebview::api::view::IWebView> webView, bool hasJsBinder);

  HRESULT SetBounds(tagRECT bounds) override;
  HRESULT add_BrowserDestroyed(ICefViewBrowserDestroyedEventHandler* handler) override;
  HRESULT Navigate(BSTR url, ICefViewNavigateCompletedHandler* handler) override;
  HRESULT ResizeToFitParent() override;
  HRESULT CallJavascript(BSTR functionName, BSTR args, ICefViewCallJavascriptCompletedHandler* handler) override;
  HRESULT BindNativeOperation(BSTR functionName, ICefViewNativeOperation* operation) override;
  HRESULT SetVisible(VARIANT_BOOL isVisible) override;
  HRESULT add_NavigationStarting(ICefViewNavigationStartingEventHandler* handler) override;
  HRESULT add_NavigationCompleted(ICefViewNavigationCompletedEventHandler* handler) override;
  HRESULT UpdateDpi() override;

 private:
  // Destroyed bottom up: the module unlocked, the navigation-completed then the navigation-starting
  // subscription ended (their table entries revoked), the web view released, the context last.
  const platform::com::ComPtr<CefContext> context_;
  std::shared_ptr<libwebview::api::view::IWebView> webView_;
  bool hasJsBinder_ = false;
  platform::ThreadChecker mainThread_;
  signals::scoped_connection navigationStarting_;
  signals::scoped_connection navigationCompleted_;
  ModuleLock lock_;
};

}  // namespace panehost
