/*
 * Defines the layers between a browser and the shell that shows it. A client receives CEF's
 * callbacks and passes them to its window through IClientHandlerDelegate; the window keeps the
 * browser reference and the closing state and reports to the shell through IBrowserWindowDelegate.
 * CForwardingWindow holds what both kinds of window share, and the classes below it add what
 * differs. A window owns a counted reference to its client, while the pointers leading back up are
 * plain ones. The order of a window's life is construction, CreateBrowser, OnAfterCreated, DoClose
 * and OnBeforeClose.
 */
#pragma once
// The object a shell owns for one browser: windowed (a child of a host window) or off screen
// (pixels delivered to the program). A window is made, and its browser asked for, on any thread;
// from then on every operation and callback runs on TID_UI (and asserts it), its destruction too.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cef/engine/cef_helpers.h"
#include "cef/libcef_client/browser/client_handler.h"

namespace cefclient::browser {

// Owns its pixels, so a receiver can copy or keep it after the paint is over. The pixel at column
// x of row y is pixels[y * width + x]: with a width of 1280, column 10 of row 2 is at index 2570.
struct OsrFrame {
  int width = 0;
  int height = 0;
  // The bytes of a pixel lie in memory as blue, green, red, alpha, so on a little-endian machine
  // the value reads as 0xAARRGGBB with alpha in the top eight bits.
  std::vector<std::uint32_t> pixels;  // width * height BGRA values, rows top to bottom
};

class IBrowserWindow {
 public:
  // Null until the browser is created and after it closed.
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  // Becomes true in DoClose, while GetBrowser() still returns the browser, and is not set back
  // after the close.
  virtual bool IsClosing() = 0;
  // Moves the browser's window while there is a browser. An off-screen window also stores the
  // rectangle as its view, and does so before the browser exists.
  virtual void SetBounds(int x, int y, int width, int height) = 0;
  // False when this kind of window has no context menus to filter.
  virtual bool SetContextMenuCallback(ContextMenuCallback callback) = 0;
  virtual ~IBrowserWindow() = default;
};

class IOsrBrowserWindow : public IBrowserWindow {
 public:
  // The callback receives the next painted frame that is not fully transparent.
  virtual void CaptureNextFrame(std::function<void(const OsrFrame&)> callback) = 0;
};

// Implemented by the shell to hear about its browsers. The bool answers are handed back unchanged
// by the window to the client that asked.
class IBrowserWindowDelegate {
 public:
  // A windowed browser's popups are reported here too. The window sets its own reference first, so
  // comparing identifiers with GetBrowser() tells the two apart.
  virtual void OnBrowserCreated(CefRefPtr<CefBrowser> browser) = 0;
  // When the window's own browser closes, GetBrowser() is already null here; when one of its
  // popups closes first, GetBrowser() still returns the window's own browser.
  virtual void OnBrowserClosed(CefRefPtr<CefBrowser> browser) = 0;
  // Has the shape of CEF's callback, in which true cancels the popup. The window info, client,
  // settings and script access flag are passed by reference or pointer, so changes made here
  // travel back to the caller.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                             const CefString& targetFrameName, cef_window_open_disposition_t targetDisposition,
                             bool userGesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                             CefRefPtr<CefClient>& client, CefBrowserSettings& settings, bool* noJavascriptAccess) = 0;
  // The off-screen client offers no display handler, so title, fullscreen and console events come
  // from windowed browsers only.
  virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) = 0;
  virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) = 0;
  // In CEF's callback true keeps the message from being written to the console output.
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                                const CefString& source, int line) = 0;
  // True means that the message was handled.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefProcessId sourceProcess, CefRefPtr<CefProcessMessage> message) = 0;
  virtual void OnRenderViewReady(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) = 0;
  // In CEF's callback true cancels the navigation and false lets it go on.
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                              bool userGesture, bool isRedirect) = 0;
  // CEF asks for credentials on its IO thread, but the window asserts TID_UI, so the client has to
  // move the call there first. By CEF's convention true promises an answer through the callback,
  // which may come later, and false cancels the request.
  virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& originUrl, bool isProxy,
                                  const CefString& host, int port, const CefString& realm, const CefString& scheme,
                                  CefRefPtr<CefAuthCallback> callback) = 0;
  virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                                cef_window_open_disposition_t targetDisposition, bool userGesture) = 0;
  // Load results and keys reach the shell from windowed browsers only; the off-screen window
  // swallows them.
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int statusCode) = 0;
  virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                           const CefString& errorText, const CefString& failedUrl) = 0;
  // Comes before the page sees the key, whereas OnKeyEvent comes after the page had its chance.
  // True means the key was handled.
  virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent,
                             bool* isKeyboardShortcut) = 0;
  virtual bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent) = 0;
  virtual ~IBrowserWindowDelegate() = default;
};

// Client of an off-screen browser: paints into pending captures.
class COffscreenRenderHandler : public CefClient,
                                public CefLifeSpanHandler,
                                public CefRenderHandler,
                                public CefRequestHandler {
 public:
  // The delegate is not owned and has to stay valid until ClearDelegate. It may be null, as each
  // use checks it.
  explicit COffscreenRenderHandler(IClientHandlerDelegate* delegate) : delegate_(delegate) {}

  // Only stores the rectangle; it takes effect when CEF next asks GetViewRect.
  void SetViewRect(int x, int y, int width, int height) {
    CEF_REQUIRE_UI_THREAD();
    viewRect_ = CefRect{x, y, width, height};
  }
  // Afterwards browser events stop here and process messages are answered with false. Captures
  // already queued do not depend on the delegate and still run if a suitable frame arrives.
  void ClearDelegate() {
    CEF_REQUIRE_UI_THREAD();
    delegate_ = nullptr;
  }
  CefRefPtr<CefBrowser> GetBrowser() const {
    CEF_REQUIRE_UI_THREAD();
    return browser_;
  }
  // Several captures can wait at once. The first suitable frame serves them all and empties the
  // list, so each callback runs at most once per request.
  void AddCapture(std::function<void(const OsrFrame&)> callback) {
    CEF_REQUIRE_UI_THREAD();
    pendingCaptures_.push_back(std::move(callback));
  }

  // CefClient
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  // Windowless rendering depends on this handler: it tells CEF the size of the view and takes the
  // painted pixels.
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  // Only the end of the render process is overridden, so other request events keep CEF's default
  // behaviour and do not reach the delegate.
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                CefRefPtr<CefProcessMessage>) override;

  // CefLifeSpanHandler
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  bool DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;

  // CefRenderHandler
  // The stored rectangle once it is at least 1 x 1, else 1280 x 720.
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override;
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&, const void* buffer, int width,
               int height) override;

  // CefRequestHandler
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override;

 private:
  // Starts with zero size, which makes GetViewRect use its fallback until SetViewRect gives a
  // usable size.
  CefRect viewRect_;
  // The handler's own reference, apart from the window's. It must be dropped in OnBeforeClose, as
  // the browser in turn holds this client and the two would keep each other alive.
  CefRefPtr<CefBrowser> browser_;
  // Plain pointer to the window, null after ClearDelegate.
  IClientHandlerDelegate* delegate_;
  std::vector<std::function<void(const OsrFrame&)>> pendingCaptures_;
};

class COffscreenRenderHandlerStd final : public COffscreenRenderHandler {
 public:
  using COffscreenRenderHandler::COffscreenRenderHandler;

 private:
  // Supplies the reference counting that the CEF base classes leave abstract, so this final class
  // can be created while its base cannot.
  IMPLEMENT_REFCOUNTING(COffscreenRenderHandlerStd);
};

// The browser events a window passes on to its delegate unchanged.
template <class Base>
class CForwardingWindow : public Base, public IClientHandlerDelegate {
 public:
  // Base is the interface the window presents, IBrowserWindow or IOsrBrowserWindow, so both kinds
  // share one set of forwarding methods. The delegate must not be null, because they call it
  // without a check.
  explicit CForwardingWindow(IBrowserWindowDelegate* delegate) : delegate_(delegate) {}
  CefRefPtr<CefBrowser> GetBrowser() override {
    CEF_REQUIRE_UI_THREAD();
    return browser_;
  }
  bool IsClosing() override {
    CEF_REQUIRE_UI_THREAD();
    return closing_;
  }

  bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                     const CefString& targetFrameName, cef_window_open_disposition_t disposition, bool userGesture,
                     const CefPopupFeatures& features, CefWindowInfo& windowInfo, CefRefPtr<CefClient>& client,
                     CefBrowserSettings& settings, bool* noJavascriptAccess) override {
    CEF_REQUIRE_UI_THREAD();
    return delegate_->OnBeforePopup(browser, frame, targetUrl, targetFrameName, disposition, userGesture, features,
                                    windowInfo, client, settings, noJavascriptAccess);
  }
  void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) override {
    CEF_REQUIRE_UI_THREAD();
    delegate_->OnTitleChange(browser, title);
  }
  void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) override {
    CEF_REQUIRE_UI_THREAD();
    delegate_->OnFullscreenModeChange(browser, fullscreen);
  }
  bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                        const CefString& source, int line) override {
    CEF_REQUIRE_UI_THREAD();
    return delegate_->OnConsoleMessage(browser, level, message, source, line);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    CEF_REQUIRE_UI_THREAD();
    return delegate_->OnProcessMessageReceived(browser, frame, source, message);
  }
  void OnRenderViewReady(CefRefPtr<CefBrowser> browser) override {
    CEF_REQUIRE_UI_THREAD();
    delegate_->OnRenderViewReady(browser);
  }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) override {
    CEF_REQUIRE_UI_THREAD();
    delegate_->OnRenderProcessTerminated(browser, status);
  }
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                      bool userGesture, bool isRedirect) override {
    CEF_REQUIRE_UI_THREAD();
    return delegate_->OnBeforeBrowse(browser, frame, request, userGesture, isRedirect);
  }
  bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& originUrl, bool isProxy,
                          const CefString& host, int port, const CefString& realm, const CefString& scheme,
                          CefRefPtr<CefAuthCallback> callback) override {
    CEF_REQUIRE_UI_THREAD();
    return delegate_->GetAuthCredentials(browser, originUrl, isProxy, host, port, realm, scheme, callback);
  }
  bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                        cef_window_open_disposition_t disposition, bool userGesture) override {
    CEF_REQUIRE_UI_THREAD();
    return delegate_->OnOpenURLFromTab(browser, frame, targetUrl, disposition, userGesture);
  }

 protected:
  // Set in OnAfterCreated and dropped in OnBeforeClose; holding it longer would keep a closed
  // browser's object alive.
  CefRefPtr<CefBrowser> browser_;
  IBrowserWindowDelegate* delegate_;  // not owned; outlives the window
  // Set by DoClose in the derived classes. Nothing sets it back, as a window serves one browser of
  // its own.
  bool closing_ = false;
};

// A windowed browser, child of a host window.
class CBrowserWindow : public CForwardingWindow<IBrowserWindow> {
 public:
  using CForwardingWindow::CForwardingWindow;
  void SetBounds(int x, int y, int width, int height) override;
  bool SetContextMenuCallback(ContextMenuCallback callback) override;

  // IClientHandlerDelegate: creation, closing, loading and keys; the rest is forwarded as it is.
  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  // Reacts only to the window's own browser; popups arrive here as well, since they can share the
  // client.
  void DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int statusCode) override;
  void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                   const CefString& errorText, const CefString& failedUrl) override;
  bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent,
                     bool* isKeyboardShortcut) override;
  bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent) override;

 protected:
  // Created by the final class's constructor and dropped when the window's own browser closes.
  // Later uses need a null check, which SetContextMenuCallback and the destructor make.
  CefRefPtr<CClientHandlerStd> client_;
};

class CBrowserWindowStd final : public CBrowserWindow {
 public:
  // The startup address is handed to the client here, and CreateBrowser reads it back from there.
  CBrowserWindowStd(IBrowserWindowDelegate* delegate, const std::string& startupUrlUtf8);
  // Drops the client (it no longer calls back) and the browser reference; the browser stays open.
  ~CBrowserWindowStd() override;
  // Call once, after construction. The bounds are relative to the parent, as the browser becomes
  // its child window.
  void CreateBrowser(CefWindowHandle parent, const CefRect& bounds, const CefBrowserSettings& settings,
                     CefRefPtr<CefDictionaryValue> extraInfo, CefRefPtr<CefRequestContext> requestContext);
};

// An off-screen browser whose frames can be captured.
class CBrowserWindowOsr : public CForwardingWindow<IOsrBrowserWindow> {
 public:
  using CForwardingWindow::CForwardingWindow;
  void SetBounds(int x, int y, int width, int height) override;
  // The callback is dropped, and false tells the caller that it will not be asked.
  bool SetContextMenuCallback(ContextMenuCallback) override { return false; }
  // Also requests a repaint when there is a browser, so a page that does not change still yields a
  // frame. After the browser has closed, the callback is dropped without being called.
  void CaptureNextFrame(std::function<void(const OsrFrame&)> callback) override;

  void OnAfterCreated(CefRefPtr<CefBrowser> browser) override;
  void DoClose(CefRefPtr<CefBrowser> browser) override;
  void OnBeforeClose(CefRefPtr<CefBrowser> browser) override;
  // The off-screen client offers neither a load nor a keyboard handler, so this and the key
  // methods below only complete the interface.
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int) override {}
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t, const CefString&,
                   const CefString&) override {}
  bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle, bool*) override { return false; }
  bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle) override { return false; }

 protected:
  // Lives from the final class's constructor until OnBeforeClose; a null value marks a window
  // whose browser has closed.
  CefRefPtr<COffscreenRenderHandlerStd> client_;
};

class CBrowserWindowOsrStd final : public CBrowserWindowOsr {
 public:
  explicit CBrowserWindowOsrStd(IBrowserWindowDelegate* delegate);
  // Detaches the client for the same reason as the windowed class: the engine may hold it longer
  // than the window lives.
  ~CBrowserWindowOsrStd() override;
  // Unlike the windowed class, the address is given here and not to the constructor. Call
  // SetBounds on TID_UI to replace the fallback view size.
  void CreateBrowser(CefWindowHandle parent, const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extraInfo,
                     CefRefPtr<CefRequestContext> requestContext, const CefString& url);
};

}  // namespace cefclient::browser
