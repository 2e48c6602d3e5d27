#pragma once
// A browser over Qt WebEngine: a QWebEnginePage in a QWebEngineView, its signals and overrides
// turned into the client's handler callbacks. The browser lives on TID_UI:
//
// 1. Every page and view event, every handler callback and every method that reads the page's or
//    the view's state runs there (and asserts it).
// 2. The methods marked "any thread" read state fixed at construction or kept thread-safe
//    (validity, window handle, URL), or move themselves to TID_UI and return; a browser closed by
//    then ignores them.
// 3. The browser registers itself while open, so that CefShutdown can destroy what is left.
//
// Its members are defined by concern: browser_impl.cpp (life, navigation commands),
// browser_events.cpp (page events into handler callbacks), page_dialogs.cpp (a page's alert, confirm
// and prompt), x11_embedding.cpp (placing a windowed
// browser), offscreen_painting.cpp (frames of a windowless browser).

#include <atomic>
#include <functional>
#include <map>
#include <vector>
#include <mutex>
#include <optional>

#include <QDialog>
#include <QPointer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineView>

#include "cef/engine/browser_records.h"
#include "cef/engine/cef_browser.h"
#include "cef/engine/frame_impl.h"

class QAuthenticator;
class QContextMenuEvent;
class QKeyEvent;
class QTimer;
class QWebEngineLoadingInfo;
class QWebEngineNewWindowRequest;
class QWindow;

namespace cefengine {

class Bridge;

enum class PageDialog { Alert, Confirm, Prompt };

class BrowserImpl final : public CefBrowser, public CefBrowserHost {
 public:
  BrowserImpl(CefRefPtr<CefClient> client, const CefWindowInfo& info, bool popup, CefWindowHandle opener);
  ~BrowserImpl() override { main_->browser_ = nullptr; }  // a frame kept longer knows its browser is gone

  // The open browser of the given window (GetWindowHandle), or null. TID_UI only.
  static BrowserImpl* FromWindow(CefWindowHandle window);
  // The open windowed browser embedded in the given host window as its child, or null. TID_UI only.
  static BrowserImpl* FromParentWindow(CefWindowHandle parent);
  // Force-closes every browser embedded in the given host window. TID_UI only.
  static void CloseEmbeddedIn(CefWindowHandle parent);

  // ---- TID_UI only

  // Builds the page and the view, registers the browser and reports it. A popup's page takes the
  // engine's window request (url empty) before its window is made: content attached later would
  // make Qt replace the window, and with it the handle already given out.
  void Create(const CefString& url, const CefBrowserSettings& settings, QWebEngineNewWindowRequest* request = nullptr);
  // Reports the close and lets go of the page and the view.
  void Destroy();
  bool closed() const { return closed_; }
  QWebEnginePage* page() const { return page_; }
  QWebEngineView* view() const { return view_; }

  // The main frame's URL as the page last reported it. Any thread.
  CefString CurrentUrl() const;

  // Page and view events (browser_events.cpp).
  bool AcceptNavigation(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame);
  void LoadingChanged(const QWebEngineLoadingInfo& info);
  void NewWindow(QWebEngineNewWindowRequest& request);
  // What a script's window.open asked for, reported by the page-side script before the request.
  void WindowOpening(const QString& url, const QString& name, const QString& features);
  void Authenticate(const QUrl& url, QAuthenticator* auth, bool isProxy, const QString& proxyHost);
  void Console(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message, int line,
               const QString& source);
  void ContextMenu(QContextMenuEvent* event);
  bool Key(QKeyEvent* event);

  // The page-side script in each frame (page_bridge.h): route is the top document's number for the
  // frame, FrameImpl::kMainRoute for the top one. A new top document (route kMainRoute attached)
  // ends the frames of the old one.
  void FrameAttached(int route, int parentRoute, const QString& name, const QString& url);
  void FrameDetached(int route);
  void ReceiveFromPage(int route, const QString& json);
  // Hands a command (JSON: message, run or load) to the frame's page-side script.
  void SendToFrame(int route, const QString& command);

  // A page's alert, confirm or prompt (page_dialogs.cpp), answered at once: true when the page may
  // take it as accepted.
  bool RunPageDialog(PageDialog type, const QUrl& origin, const QString& message);
  void DismissPageDialog();
  // Runs f on the page on TID_UI, after the page's dialog, if one is up, was taken down. Any thread.
  void Navigate(std::function<void(QWebEnginePage&)> f);

  // A windowless browser's frames (offscreen_painting.cpp). Paint hands the view to the render
  // handler when it changed or when forced; the engine drew something new: ContentChanged.
  void Paint(bool force);
  void ContentChanged();

  // ---- CefBrowser
  bool IsValid() override;  // any thread
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }  // any thread
  bool CanGoBack() override;
  void GoBack() override;  // any thread
  bool CanGoForward() override;
  void GoForward() override;  // any thread
  bool IsLoading() override;
  void Reload() override;             // any thread
  void ReloadIgnoreCache() override;  // any thread
  void StopLoad() override;           // any thread
  int GetIdentifier() override { return id_; }  // any thread
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }  // any thread
  bool IsPopup() override { return popup_; }  // any thread
  bool HasDocument() override;
  CefRefPtr<CefFrame> GetMainFrame() override { return main_; }     // any thread
  CefRefPtr<CefFrame> GetFocusedFrame() override { return main_; }  // any thread
  CefRefPtr<CefFrame> GetFrame(std::int64_t identifier) override;    // any thread
  CefRefPtr<CefFrame> GetFrame(const CefString& name) override;      // any thread
  std::size_t GetFrameCount() override;                              // any thread
  void GetFrameIdentifiers(std::vector<std::int64_t>& identifiers) override;  // any thread
  void GetFrameNames(std::vector<CefString>& names) override;                 // any thread

  // ---- CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }  // any thread
  void CloseBrowser(bool force_close) override;                   // any thread
  bool TryCloseBrowser() override;
  void SetFocus(bool focus) override;  // any thread
  CefWindowHandle GetWindowHandle() override;  // any thread
  CefWindowHandle GetOpenerWindowHandle() override { return opener_; }  // any thread
  CefRefPtr<CefClient> GetClient() override { return client_; }        // any thread
  CefRefPtr<CefRequestContext> GetRequestContext() override { return nullptr; }
  double GetZoomLevel() override;
  void SetZoomLevel(double level) override;  // any thread
  void ShowDevTools(const CefWindowInfo& window_info, CefRefPtr<CefClient> client, const CefBrowserSettings& settings,
                    const CefPoint& inspect_element_at) override;  // any thread
  void CloseDevTools() override;                                   // any thread
  bool HasDevTools() override;
  bool IsWindowRenderingDisabled() override { return info_.windowless_rendering_enabled != 0; }  // any thread
  void WasResized() override;                                                                     // any thread
  void WasHidden(bool hidden) override;                                                           // any thread
  void Invalidate(cef_paint_element_type_t type) override;                                        // any thread
  void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp,
                           int clickCount) override;  // any thread
  void SetDeviceEmulation(bool enabled, float scale) override;  // any thread

 private:
  // Runs f with this browser on the UI thread, as long as the browser is open. Any thread.
  void OnUi(std::function<void(BrowserImpl&)> f);
  // Places the view in the host's window or as a window of its own (x11_embedding.cpp).
  void Embed();
  bool EmbeddedIn(CefWindowHandle parent) const;
  QWidget* InputWidget() const;
  void ConnectPageSignals();
  // The main frame and the attached sub-frames. Any thread.
  std::vector<CefRefPtr<FrameImpl>> Frames() const;
  CefRefPtr<FrameImpl> FrameOf(int route) const;  // null for an unknown route; any thread

  template <class H>
  CefRefPtr<H> Handler(CefRefPtr<H> (CefClient::*getter)()) const {
    return client_ ? (client_.get()->*getter)() : nullptr;
  }

  // Fixed at construction: any thread.
  const int id_;
  const CefRefPtr<CefClient> client_;
  const CefWindowInfo info_;
  const bool popup_;
  const CefWindowHandle opener_;
  const CefRefPtr<FrameImpl> main_;

  // TID_UI only.
  QPointer<QWebEngineView> view_;
  QPointer<QWebEnginePage> page_;
  QPointer<Bridge> bridge_;
  QWindow* foreignParent_ = nullptr;  // wrapper of the host's X11 window
  QTimer* paintTimer_ = nullptr;
  bool dirty_ = true;
  bool grabbing_ = false;  // grabbing paints the view once more: that is not new content
  CefRefPtr<BrowserImpl> devTools_;
  CefRefPtr<AuthCallbackImpl> pendingAuth_;
  QPointer<QDialog> pageDialog_;  // the page's alert while it is shown
  bool dialogRefusalLogged_ = false;
  bool loading_ = false;
  std::optional<std::uint32_t> pendingTransition_;  // of the main-frame navigation under way
  bool hasDocument_ = false;
  struct Opening {
    QUrl url;
    CefString name;
    CefString features;
  };
  std::optional<Opening> opening_;  // the last window.open report, until the next window request

  // Written on TID_UI, read from any thread.
  std::atomic<CefWindowHandle> windowHandle_ = 0;
  std::atomic<bool> closed_ = false;
  mutable std::mutex urlLock_;
  CefString url_;  // guarded by urlLock_
  mutable std::mutex framesLock_;
  std::map<int, CefRefPtr<FrameImpl>> subFrames_;  // by route, guarded by framesLock_; they hold this browser
  static constexpr std::size_t kMaxSubFrames = 1000;  // of one top document, gone ones included
  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

}  // namespace cefengine
