/*
 * Implements the windowed and off-screen windows and the client that receives off-screen frames.
 * Browser events reach a client first, which calls its window; the window updates browser_ and
 * closing_ where needed and then tells the shell's delegate. Capture requests go the other way,
 * from the window into the client's list, and are answered from OnPaint. Clients are reference
 * counted and can outlive their window, so the window cuts the link with ClearDelegate when its
 * browser closes or when it is destroyed itself.
 */
#include "cef/libcef_client/browser/browser_window.h"

#include <algorithm>

#include "cef/engine/native_window.h"

namespace cefclient::browser {
namespace {

// Compares identifiers because two references can be different objects that stand for the same
// browser. A null on either side gives false, even when both are null.
bool SameBrowser(const CefRefPtr<CefBrowser>& a, const CefRefPtr<CefBrowser>& b) {
  return a && b && a->GetIdentifier() == b->GetIdentifier();
}

void MoveBrowserWindow(const CefRefPtr<CefBrowser>& browser, int x, int y, int width, int height) {
  // SWP_NOZORDER makes the call ignore the 0 passed as the window to insert after, so the stacking
  // order stays as it is.
  cefengine::SetWindowPos(browser->GetHost()->GetWindowHandle(), 0, x, y, width, height, cefengine::SWP_NOZORDER);
}

}  // namespace

// ---- COffscreenRenderHandler

bool COffscreenRenderHandler::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                       CefProcessId source, CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  // Once the delegate is cleared the answer is false, which tells CEF that the message was not
  // handled.
  return delegate_ && delegate_->OnProcessMessageReceived(browser, frame, source, message);
}

void COffscreenRenderHandler::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  browser_ = browser;
  if (delegate_) delegate_->OnAfterCreated(browser);
}

bool COffscreenRenderHandler::DoClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate_) delegate_->DoClose(browser);
  // False lets CEF carry on with its normal closing; the delegate is only told and cannot hold it
  // up.
  return false;
}

void COffscreenRenderHandler::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  // An off-screen window answers this call by calling ClearDelegate on this handler, so delegate_
  // may be null afterwards and is not used again here.
  if (delegate_) delegate_->OnBeforeClose(browser);
  browser_ = nullptr;
}

void COffscreenRenderHandler::GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) {
  CEF_REQUIRE_UI_THREAD();
  // The fallback replaces the whole rectangle, offset included: a stored 5, 5, 800 x 0 is reported
  // as 0, 0, 1280 x 720.
  rect = viewRect_.width >= 1 && viewRect_.height >= 1 ? viewRect_ : CefRect{0, 0, 1280, 720};
}

void COffscreenRenderHandler::OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&,
                                      const void* buffer, int width, int height) {
  CEF_REQUIRE_UI_THREAD();
  // Leaving early when nobody waits for a frame spares the scan over all pixels on ordinary
  // paints.
  if (pendingCaptures_.empty() || !buffer || width <= 0 || height <= 0) return;
  const auto* pixels = static_cast<const std::uint32_t*>(buffer);
  // Both factors are widened before the multiplication so that it is not done in int. A 1280 x 720
  // frame gives 921600 pixels.
  const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  // Frames before the page has painted anything are fully transparent: keep waiting for a real one.
  if (std::all_of(pixels, pixels + count, [](std::uint32_t p) { return p == 0; })) return;
  // The list is emptied before any callback runs, so a callback may ask for another capture: that
  // request joins the fresh list and waits for a later frame instead of changing the list being
  // walked.
  const auto captures = std::move(pendingCaptures_);
  pendingCaptures_.clear();
  // Each callback gets its own copy of the pixels, because CEF's buffer is valid only during this
  // call.
  for (const auto& capture : captures) capture(OsrFrame{width, height, std::vector<std::uint32_t>(pixels, pixels + count)});
}

void COffscreenRenderHandler::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) {
  CEF_REQUIRE_UI_THREAD();
  if (delegate_) delegate_->OnRenderProcessTerminated(browser, status);
}

// ---- windowed

void CBrowserWindow::SetBounds(int x, int y, int width, int height) {
  CEF_REQUIRE_UI_THREAD();
  // Bounds given before the browser exists or after it closed are not remembered.
  if (browser_) MoveBrowserWindow(browser_, x, y, width, height);
}

bool CBrowserWindow::SetContextMenuCallback(ContextMenuCallback callback) {
  CEF_REQUIRE_UI_THREAD();
  if (client_) client_->SetContextMenuCallback(std::move(callback));
  // The answer describes the kind of window, so it is true even when the client is already gone.
  return true;
}

void CBrowserWindow::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (!browser_) browser_ = browser;  // the first browser of this client is the window's own; popups come later
  delegate_->OnBrowserCreated(browser);
}

void CBrowserWindow::DoClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  // A popup shares this client, and its closing must not mark the window itself as closing.
  if (SameBrowser(browser, browser_)) closing_ = true;
}

void CBrowserWindow::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  if (SameBrowser(browser, browser_)) browser_ = nullptr;
  // A popup that closes first leaves browser_ set, so the client keeps working for the window's
  // own browser.
  if (!browser_ && client_) {
    client_->ClearDelegate();
    client_ = nullptr;
  }
  // Comes after the cleanup, so the delegate finds GetBrowser() null when the window's own browser
  // has closed. No member is used after this call.
  delegate_->OnBrowserClosed(browser);
}

void CBrowserWindow::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int statusCode) {
  CEF_REQUIRE_UI_THREAD();
  delegate_->OnLoadEnd(browser, frame, statusCode);
}

void CBrowserWindow::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                                 const CefString& errorText, const CefString& failedUrl) {
  CEF_REQUIRE_UI_THREAD();
  delegate_->OnLoadError(browser, frame, errorCode, errorText, failedUrl);
}

bool CBrowserWindow::OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent,
                                   bool* isKeyboardShortcut) {
  CEF_REQUIRE_UI_THREAD();
  return delegate_->OnPreKeyEvent(browser, event, osEvent, isKeyboardShortcut);
}

bool CBrowserWindow::OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent) {
  CEF_REQUIRE_UI_THREAD();
  return delegate_->OnKeyEvent(browser, event, osEvent);
}

CBrowserWindowStd::CBrowserWindowStd(IBrowserWindowDelegate* delegate, const std::string& startupUrlUtf8)
    : CBrowserWindow(delegate) {
  client_ = new CClientHandlerStd(this, CefString(startupUrlUtf8));
}

CBrowserWindowStd::~CBrowserWindowStd() {
  // The engine may still hold the client while the browser is open; without this it would call
  // into a destroyed window. After OnBeforeClose for the window's own browser there is no client
  // left to detach.
  if (client_) client_->ClearDelegate();
}

void CBrowserWindowStd::CreateBrowser(CefWindowHandle parent, const CefRect& bounds, const CefBrowserSettings& settings,
                                      CefRefPtr<CefDictionaryValue> extraInfo,
                                      CefRefPtr<CefRequestContext> requestContext) {
  CefWindowInfo info;
  info.SetAsChild(parent, bounds);  // child, clip children and siblings, tab stop, visible
  // Creation is asynchronous: GetBrowser() stays null until OnAfterCreated. client_ is used
  // unchecked, so this must not be called after the window's browser has closed.
  CefBrowserHost::CreateBrowser(info, client_, client_->GetStartupUrl(), settings, extraInfo, requestContext);
}

// ---- off screen

void CBrowserWindowOsr::SetBounds(int x, int y, int width, int height) {
  CEF_REQUIRE_UI_THREAD();
  // The size is stored even before there is a browser, so that GetViewRect can already answer with
  // it during creation.
  if (client_) client_->SetViewRect(x, y, width, height);
  if (browser_) MoveBrowserWindow(browser_, x, y, width, height);
}

void CBrowserWindowOsr::CaptureNextFrame(std::function<void(const OsrFrame&)> callback) {
  CEF_REQUIRE_UI_THREAD();
  if (!client_) return;
  client_->AddCapture(std::move(callback));
  // The capture is queued before the repaint is requested, so that the resulting paint finds it.
  // With no browser yet, it simply waits for the first suitable frame.
  if (CefRefPtr<CefBrowser> browser = client_->GetBrowser()) browser->GetHost()->Invalidate(PET_VIEW);
}

void CBrowserWindowOsr::OnAfterCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  browser_ = browser;
  delegate_->OnBrowserCreated(browser);
}

void CBrowserWindowOsr::DoClose(CefRefPtr<CefBrowser>) {
  CEF_REQUIRE_UI_THREAD();
  closing_ = true;
}

void CBrowserWindowOsr::OnBeforeClose(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  browser_ = nullptr;
  if (client_) {
    client_->ClearDelegate();
    client_ = nullptr;
  }
  delegate_->OnBrowserClosed(browser);
}

CBrowserWindowOsrStd::CBrowserWindowOsrStd(IBrowserWindowDelegate* delegate) : CBrowserWindowOsr(delegate) {
  client_ = new COffscreenRenderHandlerStd(this);
}

CBrowserWindowOsrStd::~CBrowserWindowOsrStd() {
  if (client_) client_->ClearDelegate();
}

void CBrowserWindowOsrStd::CreateBrowser(CefWindowHandle parent, const CefBrowserSettings& settings,
                                         CefRefPtr<CefDictionaryValue> extraInfo,
                                         CefRefPtr<CefRequestContext> requestContext, const CefString& url) {
  CefWindowInfo info;
  info.SetAsWindowless(parent);
  // No size is passed along; CEF asks for it through the handler's GetViewRect.
  CefBrowserHost::CreateBrowser(info, client_, url, settings, extraInfo, requestContext);
}

}  // namespace cefclient::browser
