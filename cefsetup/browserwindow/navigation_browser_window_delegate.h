#pragma once
// Navigation commands for the own browser, and its events as signals. Each signal fires for the own
// browser only (render-process termination for any browser of the window); what a slot throws is
// logged and swallowed. A load failure reaches its slots as a boost::system::system_error in the
// "cef" error category with the engine's error text.
//
// Threads: callbacks and slots on the engine's UI thread; LoadURL, Reload, StopLoad and the Connect calls
// from any thread.

#include "cefsetup/browserwindow/base_browser_window_delegate.h"
#include "cefsetup/browserwindow/browser_navigation_events.h"
#include "signals/signal.h"

namespace cefsetup::browserwindow {

class NavigationBrowserWindowDelegate : public IBrowserNavigationEvents, public BaseBrowserWindowDelegate {
 public:
  void LoadURL(const std::u16string& url) override;
  void Reload() override;
  void StopLoad() override;
  signals::connection ConnectBrowserCreated(std::function<void()> slot) override;
  signals::connection ConnectBrowserDestroyed(std::function<void()> slot) override;
  signals::connection ConnectRenderProcessTerminated(std::function<void()> slot) override;
  signals::connection ConnectRenderViewReady(std::function<void()> slot) override;
  signals::connection ConnectLoadEnd(std::function<void(const int& statusCode)> slot) override;
  signals::connection ConnectLoadError(std::function<void(const std::exception_ptr& error)> slot) override;

  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override;
  void OnRenderViewReady(CefRefPtr<CefBrowser> browser) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int statusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;

 private:
  signals::signal<void()> browserCreated_;
  signals::signal<void()> browserDestroyed_;
  signals::signal<void()> renderProcessTerminated_;
  signals::signal<void()> renderViewReady_;
  signals::signal<void(int)> loadEnd_;
  signals::signal<void(std::exception_ptr)> loadError_;
};

}  // namespace cefsetup::browserwindow
