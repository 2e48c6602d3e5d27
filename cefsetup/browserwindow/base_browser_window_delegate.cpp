/*
 * Remembers one browser as the window's own and gives the remaining engine callbacks neutral
 * answers that derived classes can override. OnBrowserCreated and OnBrowserClosed change the
 * stored browser under an exclusive lock; GetOwnBrowser and IsOwnBrowser read it under a shared
 * one. CallWithBrowserAsync takes its own reference through GetOwnBrowser and carries it to the UI
 * thread, so the caller's work runs without the lock.
 */
#include "cefsetup/browserwindow/base_browser_window_delegate.h"

#include <mutex>

#include "brimlowutils/error/exception_description.h"
#include "cef/engine/cef_helpers.h"
#include "cefsetup/utils/cef_tasks.h"

namespace cefsetup::browserwindow {

void BaseBrowserWindowDelegate::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  std::unique_lock lock(mutex_);
  // A second browser, such as a popup, finds the place taken and is ignored. Once OnBrowserClosed
  // has cleared it, the next browser created becomes the own one.
  if (!browser_) browser_ = browser;
}

void BaseBrowserWindowDelegate::OnBrowserClosed(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  std::unique_lock lock(mutex_);
  // Identifiers are compared, not pointers, so two wrapper objects for one browser still match. A
  // null argument clears the stored browser unconditionally; a popup's close leaves it alone.
  if (!browser || (browser_ && browser_->GetIdentifier() == browser->GetIdentifier())) browser_ = nullptr;
}

bool BaseBrowserWindowDelegate::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                              const CefString&, cef_window_open_disposition_t, bool,
                                              const CefPopupFeatures&, CefWindowInfo&, CefRefPtr<CefClient>&,
                                              CefBrowserSettings&, bool*) {
  CEF_REQUIRE_UI_THREAD();
  // True tells the engine to cancel the popup.
  return true;
}

void BaseBrowserWindowDelegate::OnTitleChange(CefRefPtr<CefBrowser>, const CefString&) {
  CEF_REQUIRE_UI_THREAD();
}
void BaseBrowserWindowDelegate::OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool) {
  CEF_REQUIRE_UI_THREAD();
}

bool BaseBrowserWindowDelegate::OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t, const CefString&,
                                                 const CefString&, int) {
  CEF_REQUIRE_UI_THREAD();
  // False leaves the message to the engine's normal console output.
  return false;
}

bool BaseBrowserWindowDelegate::OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                                         CefRefPtr<CefProcessMessage>) {
  CEF_REQUIRE_UI_THREAD();
  return false;
}

void BaseBrowserWindowDelegate::OnRenderViewReady(CefRefPtr<CefBrowser>) {
  CEF_REQUIRE_UI_THREAD();
}
void BaseBrowserWindowDelegate::OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t) {
  CEF_REQUIRE_UI_THREAD();
}

bool BaseBrowserWindowDelegate::OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>,
                                               bool, bool) {
  CEF_REQUIRE_UI_THREAD();
  // False lets the navigation go on; true would cancel it.
  return false;
}

bool BaseBrowserWindowDelegate::GetAuthCredentials(CefRefPtr<CefBrowser>, const CefString&, bool, const CefString&,
                                                   int, const CefString&, const CefString&,
                                                   CefRefPtr<CefAuthCallback>) {
  CEF_REQUIRE_UI_THREAD();
  // False cancels the authentication request, so the callback is never continued.
  return false;
}

bool BaseBrowserWindowDelegate::OnOpenURLFromTab(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&,
                                                 cef_window_open_disposition_t, bool) {
  CEF_REQUIRE_UI_THREAD();
  // False lets the engine carry out the navigation in the source browser.
  return false;
}

void BaseBrowserWindowDelegate::OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int) {
  CEF_REQUIRE_UI_THREAD();
}
void BaseBrowserWindowDelegate::OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t,
                                            const CefString&, const CefString&) {
  CEF_REQUIRE_UI_THREAD();
}

bool BaseBrowserWindowDelegate::OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle, bool*) {
  CEF_REQUIRE_UI_THREAD();
  // False leaves the key unhandled, so it continues on its normal way to the page.
  return false;
}

bool BaseBrowserWindowDelegate::OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle) {
  CEF_REQUIRE_UI_THREAD();
  return false;
}

void BaseBrowserWindowDelegate::CallWithBrowserAsync(std::function<void(CefRefPtr<CefBrowser>)> fn) {
  // The browser is read when the task is made, not when it runs. A call made before creation
  // therefore passes null to fn, even if a browser exists by the time the task executes; a browser
  // closed in between is still passed, kept alive by the captured reference.
  auto task = [browser = GetOwnBrowser(), fn = std::move(fn)] {
    // The catch sits inside the task because a posted task has no caller left to receive the
    // exception, which would otherwise unwind into the engine's message loop.
    try {
      fn(browser);
    } catch (...) {
      brimlowutils::LogException("CallWithBrowserAsync", std::current_exception());
    }
  };
  utils::RunOnCefThread(TID_UI, std::move(task));
}

CefRefPtr<CefBrowser> BaseBrowserWindowDelegate::GetOwnBrowser() const {
  std::shared_lock lock(mutex_);
  // The returned reference is copied before the lock is released, so a concurrent close can't
  // invalidate it.
  return browser_;
}

bool BaseBrowserWindowDelegate::IsOwnBrowser(const CefRefPtr<CefBrowser>& browser) const {
  std::shared_lock lock(mutex_);
  // A null on either side gives false, so nothing matches before the own browser is created or
  // after it has closed.
  return browser && browser_ && browser_->GetIdentifier() == browser->GetIdentifier();
}

}  // namespace cefsetup::browserwindow
