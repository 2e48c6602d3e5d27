#pragma once
// The complete application shell of one hosted page: its browser window, the navigation and
// routing delegates, popups as modal dialogs of the application window (through the popup shell
// factory), credential requests (through the authentication delegate), console and renderer
// logging, developer tools, keys and link decisions.
//
// Navigation rule without a navigation-starting handler: a main-frame link of the own browser goes
// to the main-frame link signal (cancelled unless a slot answers false), one of a popup to the popup
// link signal (cancelled only when a slot answers true); typed, sub-frame and reload navigations
// pass; every other kind (form submissions, script-generated, ...) is cancelled. With a handler,
// the handler decides for the own browser and other browsers pass.
//
// Threads: browser callbacks on the engine's UI thread; the web view calls from its own thread.
// Made with std::make_shared (posted work holds the shell weakly); its browser window is
// destroyed on the UI thread.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <vector>

#include "cef/libcef_client/browser/browser_window.h"
#include "cefsetup/browserwindow/base_browser_window_delegate.h"
#include "cefsetup/browserwindow/navigation_browser_window_delegate.h"
#include "cefsetup/browserwindow/routing_browser_window_delegate.h"
#include "cefsetup/shell/js_application_logger_holder.h"
#include "cefsetup/shell/js_application_shell_interface.h"
#include "cefsetup/shell/web_view_shell.h"
#include "signals/signal.h"

namespace cefsetup::shell {

class JsApplicationShell final : public IJsApplicationShell,
                                 public IWebViewShell,
                                 public browserwindow::BaseBrowserWindowDelegate,
                                 public std::enable_shared_from_this<JsApplicationShell> {
 public:
  // Every member of the holder must be set.
  explicit JsApplicationShell(std::shared_ptr<const JsApplicationLoggerHolder> holder);
  ~JsApplicationShell() override;
  JsApplicationShell(const JsApplicationShell&) = delete;
  JsApplicationShell& operator=(const JsApplicationShell&) = delete;

  // IBrowserNavigationEvents (the navigation delegate's)
  void LoadURL(const std::u16string& url) override;
  void Reload() override;
  void StopLoad() override;
  signals::connection ConnectBrowserCreated(std::function<void()> slot) override;
  signals::connection ConnectBrowserDestroyed(std::function<void()> slot) override;
  signals::connection ConnectRenderProcessTerminated(std::function<void()> slot) override;
  signals::connection ConnectRenderViewReady(std::function<void()> slot) override;
  signals::connection ConnectLoadEnd(std::function<void(const int& statusCode)> slot) override;
  signals::connection ConnectLoadError(std::function<void(const std::exception_ptr& error)> slot) override;
  // IJavascriptBinderFactory (the routing delegate's)
  std::shared_ptr<rpc::IJavascriptBinder> CreateJavascriptBinder(
      std::shared_ptr<brimlowutils::concurrency::IDispatcher> dispatcher) override;
  // IDevToolsHost
  void ShowDevTools() override;
  void EnableDeviceEmulation(bool enabled, float scale) override;
  // IJsApplicationShell and IWebViewShell
  bool InterceptContextMenu(const std::function<bool(CefRefPtr<CefContextMenuParams>)>& filter) override;
  void SetWindowVisible(bool visible) override;
  void SetKeyboardEventsHandler(std::unique_ptr<IKeyboardEventsHandler> handler) override;
  void ClosePopup(std::function<void(bool)> callback) override;
  void DoOnClosePopup(std::function<void(bool)> callback) override;
  HWND GetTopMostWindow() override;
  HWND GetPopupParentWindow() override;
  signals::connection ConnectMainFrameLinkNavigation(UrlSlot slot) override;
  signals::connection ConnectPopupRequested(UrlSlot slot) override;
  signals::connection ConnectOpenUrl(UrlSlot slot) override;
  signals::connection ConnectPopupLinkNavigation(UrlSlot slot) override;
  void CallWithBrowserAsync(std::function<void(CefRefPtr<CefBrowser>)> fn) override;
  // IWebViewShell
  void SetBounds(const CefRect& bounds) override;
  void CloseBrowser() override;
  void SetNavigationStartingHandler(
      std::function<libwebview::api::controller::ControlFlow(bool isMainFrame, std::u16string_view url)> handler)
      override;
  // Creates the windowed browser in `parent`; called on the main context's thread.
  void CreateBrowserWindowImpl(cefclient::browser::IMainContext& mainContext, const CefRect& bounds, HWND parent,
                               const std::optional<CefBrowserSettings>& settings, const CefString& url) override;

  // Activates the top-most popup (and asks for attention when `flash`) on the UI thread.
  void OnBrowserParentWindowActivate(bool flash);

  // IBrowserWindowDelegate
  void OnBrowserCreated(CefRefPtr<CefBrowser> browser) override;
  void OnBrowserClosed(CefRefPtr<CefBrowser> browser) override;
  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                     const CefString& targetFrameName, cef_window_open_disposition_t targetDisposition,
                     bool userGesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                     CefRefPtr<CefClient>& client, CefBrowserSettings& settings, bool* noJavascriptAccess) override;
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                        const CefString& source, int line) override;
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId sourceProcess,
                                CefRefPtr<CefProcessMessage> message) override;
  void OnRenderViewReady(CefRefPtr<CefBrowser> browser) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override;
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool userGesture, bool isRedirect) override;
  // True, answered from a posted UI-thread task, with an authentication delegate; false without.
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

 private:
  struct Popup {
    CefRefPtr<CefBrowser> browser;
    std::shared_ptr<IJsPopupShell> shell;
    bool openedByGesture = false;  // its window.open had the user's gesture
    bool loaded = false;           // a load of its page ended
  };

  std::optional<Popup> TopMostPopup() const;
  std::shared_ptr<IKeyboardEventsHandler> KeyboardHandler() const;
  void NotifyPopupLoaded(const CefRefPtr<CefBrowser>& browser);
  // Whether a navigation of the popup `browser` has the user behind it: the engine's word, unless
  // the popup's page has not loaded yet and its window.open had no gesture.
  bool PopupNavigationGesture(const CefRefPtr<CefBrowser>& browser, bool userGesture) const;
  void LogDpiAwareness(const CefRefPtr<CefBrowser>& browser) const;
  // Runs fn on the UI thread while the shell lives.
  void OnUiThread(std::function<void(JsApplicationShell&)> fn);

  std::shared_ptr<const JsApplicationLoggerHolder> holder_;
  browserwindow::NavigationBrowserWindowDelegate navigation_;
  browserwindow::RoutingBrowserWindowDelegate routing_;

  mutable std::shared_mutex mutex_;
  std::unique_ptr<cefclient::browser::IBrowserWindow> window_;  // made and destroyed on the UI thread
  CefBrowserSettings browserSettings_;                           // guarded by mutex_
  std::vector<Popup> popups_;                                    // guarded by mutex_; the last is the top-most
  std::shared_ptr<IJsPopupShell> pendingPopup_;                  // guarded by mutex_
  bool pendingPopupGesture_ = false;                             // guarded by mutex_
  std::function<libwebview::api::controller::ControlFlow(bool, std::u16string_view)>
      navigationStarting_;                                       // guarded by mutex_
  std::shared_ptr<IKeyboardEventsHandler> keyboard_;             // guarded by mutex_

  signals::signal<bool(std::u16string, bool)> mainFrameLinkNavigation_;
  signals::signal<bool(std::u16string, bool)> popupRequested_;
  signals::signal<bool(std::u16string, bool)> openUrl_;
  signals::signal<bool(std::u16string, bool)> popupLinkNavigation_;
};

}  // namespace cefsetup::shell
