/*
 * Declares the object the engine holds for a browser and the interface of the receiver behind it.
 * CClientHandler implements the engine's handler interfaces itself and returns itself from each
 * getter, so the different groups of events land in one object with one delegate pointer. The
 * context menu alone goes to a separate filter function. CClientHandler leaves out reference
 * counting, so only a derived class that adds it, such as CClientHandlerStd, can be created. The
 * engine's references can keep the handler alive after the delegate's owner has gone, which is why
 * the delegate can be cleared.
 */
#pragma once
// The client of every windowed browser: turns the engine's browser events into calls on one
// delegate. Made on any thread; then everything runs on TID_UI (and asserts it), where the
// delegate and the filter are also changed.

#include <functional>

#include "cef/engine/cef_browser.h"
#include "cef/engine/cef_helpers.h"

namespace cefclient::browser {

using ContextMenuCallback = std::function<bool(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>,
                                               CefRefPtr<CefContextMenuParams>, CefRefPtr<CefMenuModel>)>;

// Receives the events on the UI thread. The event methods are pure virtual, so an implementer has
// to decide on each one; where a bool is returned, false keeps the engine's default.
class IClientHandlerDelegate {
 public:
  // The browser is ready for use from here on; a delegate that needs it later keeps this
  // reference.
  virtual void OnAfterCreated(CefRefPtr<CefBrowser> browser) = 0;
  // Returns nothing, unlike the engine's callback: a delegate can prepare for the close but cannot
  // stop it here.
  virtual void DoClose(CefRefPtr<CefBrowser> browser) = 0;
  // The last moment to use the browser. A reference kept since OnAfterCreated must be released
  // here, and no call made on the browser afterwards.
  virtual void OnBeforeClose(CefRefPtr<CefBrowser> browser) = 0;
  // The browser and frame are those of the opener; the popup has no browser yet.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                             const CefString& targetFrameName, cef_window_open_disposition_t targetDisposition,
                             bool userGesture, const CefPopupFeatures& popupFeatures, CefWindowInfo& windowInfo,
                             CefRefPtr<CefClient>& client, CefBrowserSettings& settings, bool* noJavascriptAccess) = 0;
  virtual void OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) = 0;
  virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser> browser, bool fullscreen) = 0;
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser> browser, cef_log_severity_t level, const CefString& message,
                                const CefString& source, int line) = 0;
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefProcessId sourceProcess, CefRefPtr<CefProcessMessage> message) = 0;
  virtual void OnRenderViewReady(CefRefPtr<CefBrowser> browser) = 0;
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) = 0;
  // Also called for sub-frames, so a delegate that cares about the page alone must check whether
  // the frame is the main one.
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request,
                              bool userGesture, bool isRedirect) = 0;
  // The callback may be kept and answered later, so a login prompt need not block the UI thread.
  virtual bool GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString& originUrl, bool isProxy,
                                  const CefString& host, int port, const CefString& realm, const CefString& scheme,
                                  CefRefPtr<CefAuthCallback> callback) = 0;
  virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, const CefString& targetUrl,
                                cef_window_open_disposition_t targetDisposition, bool userGesture) = 0;
  virtual void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int statusCode) = 0;
  // A navigation that was stopped or replaced by another also ends here, with ERR_ABORTED, so a
  // call does not always mean that the page is unreachable.
  virtual void OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, cef_errorcode_t errorCode,
                           const CefString& errorText, const CefString& failedUrl) = 0;
  virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent,
                             bool* isKeyboardShortcut) = 0;
  virtual bool OnKeyEvent(CefRefPtr<CefBrowser> browser, const CefKeyEvent& event, CefEventHandle osEvent) = 0;
  virtual ~IClientHandlerDelegate() = default;
};

// Forwards to the delegate while one is set; without it every callback keeps the engine's default.
// Exceptions from the delegate or the filter are not caught: they must not throw.
class CClientHandler : public CefClient,
                       public CefLifeSpanHandler,
                       public CefDisplayHandler,
                       public CefRequestHandler,
                       public CefContextMenuHandler,
                       public CefLoadHandler,
                       public CefKeyboardHandler {
 public:
  // delegate must outlive this handler or be cleared with ClearDelegate.
  CClientHandler(IClientHandlerDelegate* delegate, const CefString& startupUrl)
      : startupUrl_(startupUrl), delegate_(delegate) {}

  // A filter answering true empties the context menu, so none is shown.
  void SetContextMenuCallback(ContextMenuCallback callback) {
    CEF_REQUIRE_UI_THREAD();
    // An empty callback takes the filter off again, which brings the engine's menu back.
    contextMenuCallback_ = std::move(callback);
  }
  void ClearDelegate() {
    CEF_REQUIRE_UI_THREAD();
    // Later events find null and fall back to the defaults. Callbacks run on this same thread, so
    // none can be reading the pointer on another one meanwhile, and it needs no lock.
    delegate_ = nullptr;
  }
  // Fixed at construction: any thread.
  const CefString& GetStartupUrl() const { return startupUrl_; }

  // CefClient
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  // Like the other getters here, hands out this same object; the getter inherited from CefClient
  // would return null, and the engine would then skip this group of events.
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                CefRefPtr<CefProcessMessage>) override;

  // CefLifeSpanHandler
  bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&, const CefString&,
                     cef_window_open_disposition_t, bool, const CefPopupFeatures&, CefWindowInfo&, CefRefPtr<CefClient>&,
                     CefBrowserSettings&, bool*) override;
  void OnAfterCreated(CefRefPtr<CefBrowser>) override;
  // Never takes the close over.
  bool DoClose(CefRefPtr<CefBrowser>) override;
  void OnBeforeClose(CefRefPtr<CefBrowser>) override;

  // CefDisplayHandler
  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString&) override;
  void OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool) override;
  bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t, const CefString&, const CefString&, int) override;

  // CefRequestHandler
  bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>, bool, bool) override;
  bool OnOpenURLFromTab(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&, cef_window_open_disposition_t,
                        bool) override;
  bool GetAuthCredentials(CefRefPtr<CefBrowser>, const CefString&, bool, const CefString&, int, const CefString&,
                          const CefString&, CefRefPtr<CefAuthCallback>) override;
  void OnRenderViewReady(CefRefPtr<CefBrowser>) override;
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t) override;

  // CefContextMenuHandler
  void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                           CefRefPtr<CefMenuModel>) override;

  // CefLoadHandler
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int) override;
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t, const CefString&,
                   const CefString&) override;

  // CefKeyboardHandler
  bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle, bool*) override;
  bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle) override;

 private:
  ContextMenuCallback contextMenuCallback_;
  CefString startupUrl_;
  // Null is a valid state, also at construction; the pointer is tested before each use.
  IClientHandlerDelegate* delegate_;
};

class CClientHandlerStd final : public CClientHandler {
 public:
  using CClientHandler::CClientHandler;

 private:
  // Defines AddRef and Release for this class. The last Release deletes the object, so it must be
  // made with new and held in a CefRefPtr, not placed on the stack.
  IMPLEMENT_REFCOUNTING(CClientHandlerStd);
};

// A client without handlers (the developer-tools window).
class CBaseClientHandlerStd final : public CefClient {
 private:
  // Gives the otherwise empty class its own count; the getters inherited from CefClient return
  // null, so the engine's defaults stay in force.
  IMPLEMENT_REFCOUNTING(CBaseClientHandlerStd);
};

}  // namespace cefclient::browser
