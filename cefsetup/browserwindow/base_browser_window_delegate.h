#pragma once
// The browser a window owns (the first one created in it; popups come later and are not it), and
// work run against that browser on the engine's UI thread. Every other browser-window callback has
// its harmless default: popups are refused, credentials refused, navigations allowed.
//
// Threads: callbacks arrive on the engine's UI thread; CallWithBrowserAsync may be called from any
// thread. The stored browser is guarded by a reader/writer lock.

#include <functional>
#include <shared_mutex>

#include "cef/libcef_client/browser/browser_window.h"

namespace cefsetup::browserwindow {

class BaseBrowserWindowDelegate : public cefclient::browser::IBrowserWindowDelegate {
 public:
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                     const CefString& targetFrameName, cef_window_open_disposition_t targetDisposition,
                     bool userGesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings, bool* noJavascriptAccess) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                        const CefString& source, int line) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;
  void OnRenderViewReady(CefRefPtr<CefBrowser> browser) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override;
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool userGesture, bool isRedirect) override;
  bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& originUrl, bool isProxy,
                          const CefString& host, int port, const CefString& realm, const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override;
  bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                        cef_window_open_disposition_t targetDisposition, bool userGesture) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int statusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent,
                     bool* isKeyboardShortcut) override;
  bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent) override;

  // Calls fn with the own browser (null when there is none) on the UI thread: at once when already
  // there, else from a posted task. What fn throws is logged and swallowed.
  void CallWithBrowserAsync(std::function<void(CefRefPtr<CefBrowser>)> fn);

 protected:
  CefRefPtr<CefBrowser> GetOwnBrowser() const;
  bool IsOwnBrowser(const CefRefPtr<CefBrowser>& browser) const;

 private:
  mutable std::shared_mutex mutex_;
  CefRefPtr<CefBrowser> browser_;  // guarded by mutex_
};

}  // namespace cefsetup::browserwindow
