/*
 * Passes the engine's browser events on to a delegate. Each method first asserts the UI thread.
 * All but the context menu callback then call the delegate's method of the same name with
 * unchanged arguments, provided a delegate is set. Where the engine expects a yes or no, the
 * delegate's answer is returned, and false stands in when there is no delegate. DoClose is the
 * exception: it reports the close but always answers false. OnBeforeContextMenu asks the context
 * menu filter instead of the delegate.
 */
#include "cef/libcef_client/browser/client_handler.h"

#include "cef/engine/cef_helpers.h"

namespace cefclient::browser {

bool CClientHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                              CefProcessId source, CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  // The null test comes first, so a cleared delegate ends here with false, which tells the engine
  // that nobody handled the message.
  return delegate_ && delegate_->OnProcessMessageReceived(browser, frame, source, message);
}

bool CClientHandler::OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                                   const CefString& targetFrameName, cef_window_open_disposition_t disposition,
                                   bool userGesture, const CefPopupFeatures& features, CefWindowInfo& windowInfo,
                                   CefRefPtr<CefClient>& client, CefBrowserSettings& settings, bool* noJavascriptAccess) {
  CEF_REQUIRE_UI_THREAD();
  // True cancels the popup. The window info, client, settings and script access flag are passed by
  // reference or pointer, so what the delegate writes there reaches the engine when the popup is
  // allowed.
  return delegate_ && delegate_->OnBeforePopup(browser, frame, targetUrl, targetFrameName, disposition, userGesture,
                                               features, windowInfo, client, settings, noJavascriptAccess);
}

void CClientHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate_) delegate_->OnAfterCreated(browser);
}

bool CClientHandler::DoClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate_) delegate_->DoClose(browser);
  // False lets the engine go on with its own close, whatever the delegate did; true would leave
  // the closing to the application.
  return false;
}

void CClientHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate_) delegate_->OnBeforeClose(browser);
}

void CClientHandler::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate_) delegate_->OnTitleChange(browser, title);
}

void CClientHandler::OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate_) delegate_->OnFullscreenModeChange(browser, fullscreen);
}

bool CClientHandler::OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                                      const CefString& source, int line) {
  CEF_REQUIRE_UI_THREAD();
  return delegate_ && delegate_->OnConsoleMessage(browser, level, message, source, line);
}

bool CClientHandler::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                    CefRefPtr<CefRequest> request, bool userGesture, bool isRedirect) {
  CEF_REQUIRE_UI_THREAD();
  // True cancels the navigation, so without a delegate navigations proceed.
  return delegate_ && delegate_->OnBeforeBrowse(browser, frame, request, userGesture, isRedirect);
}

bool CClientHandler::OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                      const CefString& targetUrl, cef_window_open_disposition_t disposition,
                                      bool userGesture) {
  CEF_REQUIRE_UI_THREAD();
  return delegate_ && delegate_->OnOpenURLFromTab(browser, frame, targetUrl, disposition, userGesture);
}

bool CClientHandler::GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& originUrl, bool isProxy,
                                        const CefString& host, int port, const CefString& realm,
                                        const CefString& scheme, CefRefPtr<CefAuthCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  // True means that the callback will be answered, now or later; false cancels the request at
  // once, which is also what happens without a delegate.
  return delegate_ && delegate_->GetAuthCredentials(browser, originUrl, isProxy, host, port, realm, scheme, callback);
}

void CClientHandler::OnRenderViewReady(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate_) delegate_->OnRenderViewReady(browser);
}

void CClientHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate_) delegate_->OnRenderProcessTerminated(browser, status);
}

void CClientHandler::OnBeforeContextMenu(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                         CefRefPtr<CefContextMenuParams> params, CefRefPtr<CefMenuModel> model) {
  CEF_REQUIRE_UI_THREAD();
  // The filter gets the model before the menu is shown and may edit it. Without a filter, or when
  // it answers false, the menu appears as the model then stands.
  if (contextMenuCallback_ && contextMenuCallback_(browser, frame, params, model)) model->Clear();
}

void CClientHandler::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int statusCode) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate_) delegate_->OnLoadEnd(browser, frame, statusCode);
}

void CClientHandler::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                                 const CefString& errorText, const CefString& failedUrl) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate_) delegate_->OnLoadError(browser, frame, errorCode, errorText, failedUrl);
}

bool CClientHandler::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent,
                                   bool* isKeyboardShortcut) {
  CEF_REQUIRE_UI_THREAD();
  // True consumes the event before the page sees it. With false the delegate can still set
  // isKeyboardShortcut, to say that it will treat the event as a shortcut in OnKeyEvent.
  return delegate_ && delegate_->OnPreKeyEvent(browser, event, osEvent, isKeyboardShortcut);
}

bool CClientHandler::OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent) {
  CEF_REQUIRE_UI_THREAD();
  // Comes after the page had its chance at the event; true says the delegate used it.
  return delegate_ && delegate_->OnKeyEvent(browser, event, osEvent);
}

}  // namespace cefclient::browser
