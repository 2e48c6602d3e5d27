// Browsers over Qt WebEngine: a QWebEnginePage in a QWebEngineView per browser, its signals and
// overrides turned into the client's handler callbacks. Everything here runs on TID_UI unless a
// method posts itself there.
#include <atomic>
#include <cmath>
#include <iostream>
#include <map>

#include <QAuthenticator>
#include <QContextMenuEvent>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineFullScreenRequest>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>
#include <QWindow>
#include <QGuiApplication>
#include <xcb/xcb.h>
#include <cstring>

#include "cef/engine/engine_internal.h"
#include "cef/engine/native_window.h"
#include "cef/engine/process_message_json.h"

namespace cefengine {
namespace {

// Carries calls on a browser or frame over to Qt WebEngine, and Qt's signals and events back to
// the client's handlers. A browser is constructed as a bare record; Create then builds its view,
// page, script channel and signal connections, enters it in the Browsers() map and announces it,
// and Destroy undoes this in a fixed order. Calls that change the page go through RunOnUi with a
// reference held and are dropped if the browser has closed meanwhile. Page, View and Bridge hold
// plain pointers to their browser, so Destroy must detach them before Qt deletes them later.
// Handlers may close the browser from within a callback, so methods that go on using it afterwards
// hold a reference to themselves.
class BrowserImpl;
// The map's reference keeps an open browser alive even when the client holds none. Create adds the
// entry and Destroy removes it, so code that walks the map while closing browsers must walk a
// copy.
std::map<int, CefRefPtr<BrowserImpl>>& Browsers() {
  static std::map<int, CefRefPtr<BrowserImpl>> browsers;  // UI thread only
  return browsers;
}
// Atomic because a browser takes its id in its constructor, which is not tied to a thread by
// anything here. Ids count up from 1 and are not handed back when a browser closes.
std::atomic<int> g_nextBrowserId{1};

// ---- small records

class RequestImpl final : public CefRequest {
 public:
  RequestImpl(CefString url, cef_transition_type_t type) : url_(std::move(url)), type_(type) {}
  CefString GetURL() override { return url_; }
  CefString GetMethod() override { return type_ == TT_FORM_SUBMIT ? "POST" : "GET"; }
  cef_transition_type_t GetTransitionType() override { return type_; }
  bool IsReadOnly() override { return true; }

 private:
  CefString url_;
  cef_transition_type_t type_;
  IMPLEMENT_REFCOUNTING(RequestImpl);
};

class ContextMenuParamsImpl final : public CefContextMenuParams {
 public:
  // Copies what it needs out of Qt's request, so a handler may keep the parameters after the
  // request is gone.
  explicit ContextMenuParamsImpl(const QWebEngineContextMenuRequest& r)
      : x_(r.position().x()), y_(r.position().y()),
        link_(r.linkUrl().toString().toStdU16String()),
        selection_(r.selectedText().toStdU16String()),
        editable_(r.isContentEditable()) {
    // The flags add up. Selected text within a link in an editable area gives PAGE, LINK,
    // SELECTION and EDITABLE together, so test for a bit and not for equality.
    flags_ = CM_TYPEFLAG_PAGE;
    // An empty QUrl is not valid, so a click away from links leaves this bit out.
    if (r.linkUrl().isValid()) flags_ |= CM_TYPEFLAG_LINK;
    if (r.mediaType() != QWebEngineContextMenuRequest::MediaTypeNone) flags_ |= CM_TYPEFLAG_MEDIA;
    if (!r.selectedText().isEmpty()) flags_ |= CM_TYPEFLAG_SELECTION;
    if (editable_) flags_ |= CM_TYPEFLAG_EDITABLE;
  }
  // The page address is not taken from the request: ContextMenu sets it before the handler sees
  // the object, and until then it is empty.
  void SetPageUrl(CefString url) { page_ = std::move(url); }
  int GetXCoord() override { return x_; }
  int GetYCoord() override { return y_; }
  int GetTypeFlags() override { return flags_; }
  CefString GetLinkUrl() override { return link_; }
  CefString GetPageUrl() override { return page_; }
  CefString GetSelectionText() override { return selection_; }
  bool IsEditable() override { return editable_; }

 private:
  int x_, y_, flags_ = 0;
  CefString link_, page_, selection_;
  bool editable_;
  IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
};

// Edits the live QMenu in place, so what a handler removes is gone from the menu shown afterwards.
// The pointer clears itself when Qt deletes the menu; a model kept longer then reports no items
// and refuses changes.
class MenuModelImpl final : public CefMenuModel {
 public:
  explicit MenuModelImpl(QMenu* menu) : menu_(menu) {}
  bool Clear() override { return menu_ ? (menu_->clear(), true) : false; }
  std::size_t GetCount() override { return menu_ ? static_cast<std::size_t>(menu_->actions().size()) : 0; }
  // The command id is simply the position. Ids therefore shift on removal: once item 0 is removed,
  // the former item 1 answers to 0. An index past the end gives -1.
  int GetCommandIdAt(std::size_t index) override { return index < GetCount() ? static_cast<int>(index) : -1; }
  CefString GetLabelAt(std::size_t index) override {
    return index < GetCount() ? CefString(menu_->actions().at(static_cast<qsizetype>(index))->text().toStdU16String()) : CefString();
  }
  bool RemoveAt(std::size_t index) override {
    // GetCount is 0 for a deleted menu, so this test also guards the use of menu_ below.
    if (index >= GetCount()) return false;
    menu_->removeAction(menu_->actions().at(static_cast<qsizetype>(index)));
    return true;
  }

 private:
  QPointer<QMenu> menu_;
  IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

// Answers an authentication request once; the request waits in a nested loop until then.
class AuthCallbackImpl final : public CefAuthCallback {
 public:
  void Continue(const CefString& username, const CefString& password) override {
    Settle(true, username, password);
  }
  void Cancel() override { Settle(false, {}, {}); }

  // The answer fields are written in Settle's task on the UI thread and read there by
  // Authenticate, so they need no lock.
  bool done = false;
  bool accepted = false;
  CefString user, password;
  // Points at a loop on Authenticate's stack and turns null when that function returns, so a late
  // answer cannot reach a dead loop.
  QPointer<QEventLoop> loop;

 private:
  // Can be called from another thread: the strings are copied into the task, and self keeps the
  // callback alive until it has run.
  void Settle(bool ok, CefString u, CefString p) {
    CefRefPtr<AuthCallbackImpl> self(this);
    RunOnUi([self, ok, u, p] {
      // The first answer stands. A Cancel from Destroy after a Continue, or a second Continue,
      // changes nothing.
      if (self->done) return;
      self->done = true;
      self->accepted = ok;
      self->user = u;
      self->password = p;
      // With an answer given before the loop exists there is nothing to quit; Authenticate then
      // finds done set and does not wait.
      if (self->loop) self->loop->quit();
    });
  }
  IMPLEMENT_REFCOUNTING(AuthCallbackImpl);
};

// ---- key translation

int VirtualKey(int qtKey) {
  // Letters, digits and function keys are contiguous in both numberings, so an offset is enough: C
  // is 0x41 + 2 = 0x43, and F5 is 0x70 + 4 = 0x74.
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 0x41 + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 0x30 + (qtKey - Qt::Key_0);
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 0x70 + (qtKey - Qt::Key_F1);
  // Keys without such a run are listed one by one. Return and the keypad's Enter share 0x0D; the
  // keypad flag from Modifiers tells them apart.
  static const std::map<int, int> table = {
      {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09}, {Qt::Key_Return, 0x0D}, {Qt::Key_Enter, 0x0D},
      {Qt::Key_Shift, 0x10}, {Qt::Key_Control, 0x11}, {Qt::Key_Alt, 0x12}, {Qt::Key_Pause, 0x13},
      {Qt::Key_CapsLock, 0x14}, {Qt::Key_Escape, 0x1B}, {Qt::Key_Space, 0x20}, {Qt::Key_PageUp, 0x21},
      {Qt::Key_PageDown, 0x22}, {Qt::Key_End, 0x23}, {Qt::Key_Home, 0x24}, {Qt::Key_Left, 0x25},
      {Qt::Key_Up, 0x26}, {Qt::Key_Right, 0x27}, {Qt::Key_Down, 0x28}, {Qt::Key_Insert, 0x2D},
      {Qt::Key_Delete, 0x2E}, {Qt::Key_Meta, 0x5B}, {Qt::Key_Menu, 0x5D}};
  // A key in neither the ranges nor the table yields 0, and the event is still passed on with that
  // code.
  auto it = table.find(qtKey);
  return it == table.end() ? 0 : it->second;
}

// Translates held modifiers bit by bit, so Ctrl+Shift sets both flags. Qt modifiers not listed
// here, such as Meta, are dropped.
std::uint32_t Modifiers(Qt::KeyboardModifiers m) {
  std::uint32_t flags = 0;
  if (m & Qt::ShiftModifier) flags |= EVENTFLAG_SHIFT_DOWN;
  if (m & Qt::ControlModifier) flags |= EVENTFLAG_CONTROL_DOWN;
  if (m & Qt::AltModifier) flags |= EVENTFLAG_ALT_DOWN;
  if (m & Qt::KeypadModifier) flags |= EVENTFLAG_IS_KEY_PAD;
  return flags;
}

// ---- browser

class Page;
class View;

// Serves two kinds of frame. The main frame belongs to its browser and asks it for the current
// state; a sub-frame is a record made for one navigation, with the address fixed at that moment.
class FrameImpl final : public CefFrame {
 public:
  FrameImpl(BrowserImpl* browser, bool main, CefString url) : browser_(browser), main_(main), url_(std::move(url)) {}
  bool IsValid() override;
  bool IsMain() override { return main_; }
  bool IsFocused() override { return main_; }
  CefString GetName() override { return {}; }
  // Tells the main frame from the rest and no more: sub-frames share the identifier 0, so it
  // cannot serve as a key for them.
  std::int64_t GetIdentifier() override { return main_ ? 1 : 0; }
  CefString GetURL() override;
  CefRefPtr<CefBrowser> GetBrowser() override;
  CefRefPtr<CefFrame> GetParent() override;
  void LoadURL(const CefString& url) override;
  void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) override;
  void SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) override;

 private:
  BrowserImpl* browser_;  // null once the browser is gone; sub-frame records also hold it below
  // Set for sub-frame records alone. The browser already holds its main frame, and a reference
  // back from there would keep both alive for good.
  CefRefPtr<CefBrowser> keep_;
  bool main_;
  CefString url_;
  friend class BrowserImpl;
  IMPLEMENT_REFCOUNTING(FrameImpl);
};

// The page-side script's end of the process-message channel.
class Bridge : public QObject {
  Q_OBJECT
 public:
  explicit Bridge(BrowserImpl* browser) : browser_(browser) {}
  // Q_INVOKABLE lets page scripts call this through the web channel. The opposite direction is the
  // toPage signal, which the channel forwards to the page.
  Q_INVOKABLE void fromPage(const QString& json);
  void Detach() { browser_ = nullptr; }
 signals:
  void toPage(const QString& json);

 private:
  BrowserImpl* browser_;
};

class BrowserImpl final : public CefBrowser, public CefBrowserHost {
 public:
  // Makes no Qt objects: page_ and view_ stay null until Create, which is why the getters below
  // test them.
  BrowserImpl(CefRefPtr<CefClient> client, const CefWindowInfo& info, bool popup, CefWindowHandle opener)
      : id_(g_nextBrowserId++), client_(client), info_(info), popup_(popup), opener_(opener) {
    main_ = new FrameImpl(this, true, {});
  }
  ~BrowserImpl() override { main_->browser_ = nullptr; }  // a frame kept longer knows its browser is gone

  // Builds the view; a popup's page comes from the engine's window request.
  void Create(const CefString& url);
  void Destroy();
  bool closed() const { return closed_; }

  // Page and view events.
  bool AcceptNavigation(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame);
  void LoadingChanged(const QWebEngineLoadingInfo& info);
  void NewWindow(QWebEngineNewWindowRequest& request);
  void Authenticate(const QUrl& url, QAuthenticator* auth, bool isProxy, const QString& proxyHost);
  void Console(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message, int line, const QString& source);
  void ContextMenu(QContextMenuEvent* event);
  bool Key(QKeyEvent* event);
  void ReceiveFromPage(const QString& json);
  void SendToPage(const QString& json) {
    if (bridge_) emit bridge_->toPage(json);
  }
  void Paint(bool force);
  // The engine drew something new into a windowless browser's view.
  void ContentChanged() {
    // The view's event filter reports its input widget's paint events here. Those caused by
    // Paint's own grab are left out, or each grabbed frame would call for another.
    if (!grabbing_) dirty_ = true;
  }

  QWebEnginePage* page() const { return page_; }
  CefString CurrentUrl() const;

  // CefBrowser
  bool IsValid() override { return !closed_; }
  // Browser and host are one object, so a reference to either keeps both alive.
  CefRefPtr<CefBrowserHost> GetHost() override { return this; }
  bool CanGoBack() override { return page_ && page_->history()->canGoBack(); }
  void GoBack() override { OnUi([](BrowserImpl& b) { b.page_->triggerAction(QWebEnginePage::Back); }); }
  bool CanGoForward() override { return page_ && page_->history()->canGoForward(); }
  void GoForward() override { OnUi([](BrowserImpl& b) { b.page_->triggerAction(QWebEnginePage::Forward); }); }
  bool IsLoading() override { return loading_; }
  void Reload() override { OnUi([](BrowserImpl& b) { b.page_->triggerAction(QWebEnginePage::Reload); }); }
  void ReloadIgnoreCache() override {
    OnUi([](BrowserImpl& b) { b.page_->triggerAction(QWebEnginePage::ReloadAndBypassCache); });
  }
  void StopLoad() override { OnUi([](BrowserImpl& b) { b.page_->triggerAction(QWebEnginePage::Stop); }); }
  int GetIdentifier() override { return id_; }
  bool IsSame(CefRefPtr<CefBrowser> that) override { return that && that->GetIdentifier() == id_; }
  bool IsPopup() override { return popup_; }
  bool HasDocument() override { return hasDocument_; }
  CefRefPtr<CefFrame> GetMainFrame() override { return main_; }
  CefRefPtr<CefFrame> GetFocusedFrame() override { return main_; }

  // CefBrowserHost
  CefRefPtr<CefBrowser> GetBrowser() override { return this; }
  void CloseBrowser(bool force_close) override;
  bool TryCloseBrowser() override {
    CloseBrowser(false);
    // True when the browser is closed by the time of return. It stays false when the client's
    // DoClose takes the close over.
    return closed_;
  }
  void SetFocus(bool focus) override {
    OnUi([focus](BrowserImpl& b) { focus ? b.view_->setFocus() : b.view_->clearFocus(); });
  }
  CefWindowHandle GetWindowHandle() override { return windowHandle_; }
  CefWindowHandle GetOpenerWindowHandle() override { return opener_; }
  CefRefPtr<CefClient> GetClient() override { return client_; }
  CefRefPtr<CefRequestContext> GetRequestContext() override { return nullptr; }
  // Levels are powers of 1.2: a factor of 1.0 is level 0, and 1.44 is log(1.44) / log(1.2) = 2.
  // SetZoomLevel is the inverse, so level 2 sets 1.44.
  double GetZoomLevel() override { return page_ ? std::log(page_->zoomFactor()) / std::log(1.2) : 0; }
  void SetZoomLevel(double level) override {
    OnUi([level](BrowserImpl& b) { b.page_->setZoomFactor(std::pow(1.2, level)); });
  }
  void ShowDevTools(const CefWindowInfo& window_info, CefRefPtr<CefClient> client, const CefBrowserSettings& settings,
                    const CefPoint& inspect_element_at) override;
  void CloseDevTools() override {
    OnUi([](BrowserImpl& b) {
      if (b.devTools_) b.devTools_->CloseBrowser(true);
    });
  }
  // devTools_ keeps its reference after the tools window closes, so the pointer alone does not
  // mean that one is open.
  bool HasDevTools() override { return devTools_ && !devTools_->closed(); }
  bool IsWindowRenderingDisabled() override { return info_.windowless_rendering_enabled != 0; }
  // The new size is not passed in: Paint asks the render handler for its view rectangle again and
  // delivers a frame even if nothing else changed.
  void WasResized() override { OnUi([](BrowserImpl& b) { b.Paint(true); }); }
  void WasHidden(bool hidden) override { OnUi([hidden](BrowserImpl& b) { b.view_->setVisible(!hidden); }); }
  void Invalidate(cef_paint_element_type_t) override { OnUi([](BrowserImpl& b) { b.Paint(true); }); }
  void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp, int clickCount) override;
  void SetDeviceEmulation(bool enabled, float scale) override {
    // Uses the same page zoom factor as SetZoomLevel, so whichever came last wins. Switching
    // emulation off returns to 1.0, not to an earlier zoom level.
    OnUi([enabled, scale](BrowserImpl& b) { b.page_->setZoomFactor(enabled ? scale : 1.0); });
  }

 private:
  // Runs f with this browser on the UI thread, as long as the browser is open.
  void OnUi(std::function<void(BrowserImpl&)> f) {
    // The reference travels with the task, so the caller may drop its own before the task runs.
    CefRefPtr<BrowserImpl> self(this);
    RunOnUi([self, f = std::move(f)] {
      // Tested when the task runs and not when it is queued, since the browser may close in
      // between. The functions passed in may therefore use page_ without a test of their own.
      if (!self->closed_ && self->page_) f(*self);
    });
  }
  void Embed();
  QWidget* InputWidget() const;

  template <class H>
  CefRefPtr<H> Handler(CefRefPtr<H> (CefClient::*getter)()) const {
    // Asks the client anew for each event, so it may supply a different handler later. Without a
    // client the result is null, as for a client without that handler, and callers test one case.
    return client_ ? (client_.get()->*getter)() : nullptr;
  }

  const int id_;
  CefRefPtr<CefClient> client_;
  CefWindowInfo info_;
  const bool popup_;
  const CefWindowHandle opener_;
  CefRefPtr<FrameImpl> main_;
  // Qt deletes view and page after Destroy has let go of them. These pointers then turn null by
  // themselves instead of dangling.
  QPointer<QWebEngineView> view_;
  QPointer<QWebEnginePage> page_;
  friend bool cefengine::SetWindowPos(CefWindowHandle, CefWindowHandle, int, int, int, int, unsigned);
  QPointer<Bridge> bridge_;
  QPointer<QWebChannel> channel_;
  QWindow* foreignParent_ = nullptr;  // wrapper of the host's X11 window
  // Runs for windowless browsers only and stays null for the others.
  QTimer* paintTimer_ = nullptr;
  // Starts true so that a windowless browser's first timer tick delivers a frame.
  bool dirty_ = true;
  bool grabbing_ = false;  // grabbing paints the view once more: that is not new content
  // Stays 0 for a windowless browser. For an embedded one it is refreshed each time Qt gives the
  // view another native window.
  CefWindowHandle windowHandle_ = 0;
  CefRefPtr<BrowserImpl> devTools_;
  // The authentication request now waiting in a nested loop, kept so that Destroy can cancel it.
  CefRefPtr<AuthCallbackImpl> pendingAuth_;
  bool loading_ = false;
  // Set by the first document that loads and not cleared by later navigations.
  bool hasDocument_ = false;
  // Final: once set, the browser cannot be opened again, and tasks queued through OnUi do nothing.
  bool closed_ = false;
  IMPLEMENT_REFCOUNTING(BrowserImpl);
};

// Page, view and bridge call their browser until it detaches them at its close; the engine deletes
// them later, outside their own signals.
class Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, BrowserImpl* browser) : QWebEnginePage(profile), browser_(browser) {}
  void Detach() { browser_ = nullptr; }

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
    // A detached page refuses navigation, so nothing new loads between Destroy and the actual
    // deletion.
    return browser_ && browser_->AcceptNavigation(url, type, isMainFrame);
  }
  void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                const QString& source) override {
    if (browser_) browser_->Console(level, message, line, source);
  }

 private:
  BrowserImpl* browser_;
};

class View : public QWebEngineView {
 public:
  explicit View(BrowserImpl* browser) : browser_(browser) {}
  // onWinIdChange captures the browser, so it has to go together with the pointer: the view can
  // still receive events until Qt deletes it.
  void Detach() {
    browser_ = nullptr;
    onWinIdChange = nullptr;
  }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override {
    if (browser_) browser_->ContextMenu(event);
  }
  // Keys go to the engine's input widget, the view's focus proxy, which the view makes when
  // content first attaches.
  bool event(QEvent* e) override {
    // A polished child is the sign that the input widget may have appeared or been replaced.
    // Installing the same filter again does not double it, so no record of earlier installs is
    // needed.
    if (e->type() == QEvent::ChildPolished && focusProxy()) focusProxy()->installEventFilter(this);
    if (e->type() == QEvent::WinIdChange && onWinIdChange) onWinIdChange();
    return QWebEngineView::event(e);
  }
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (!browser_) return QWebEngineView::eventFilter(watched, e);
    // Only takes note of the repaint; the event goes on to its normal handling below.
    if (e->type() == QEvent::Paint && watched == focusProxy()) browser_->ContentChanged();
    // Returning true consumes the key: a handler that claims it keeps it from the page.
    if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && browser_->Key(static_cast<QKeyEvent*>(e))) {
      return true;
    }
    return QWebEngineView::eventFilter(watched, e);
  }

 public:
  // Set by Embed for child windows and left empty otherwise.
  std::function<void()> onWinIdChange;

 private:
  BrowserImpl* browser_;
};

void Bridge::fromPage(const QString& json) {
  if (browser_) browser_->ReceiveFromPage(json);
}

// Builds the injected text once and reuses it for later browsers. The web channel library comes
// first because it defines the QWebChannel class that a script needs to reach the bridge.
QString PageScriptSource() {
  static const QString source = [] {
    QFile channel(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    QFile bridge(QStringLiteral(":/cef/engine/js/page_bridge.js"));
    // The empty result is kept too, so a missing resource is reported once and not for each
    // browser.
    if (!channel.open(QIODevice::ReadOnly) || !bridge.open(QIODevice::ReadOnly)) {
      std::cerr << "engine: the page-side script is missing\n";
      return QString();
    }
    return QString::fromUtf8(channel.readAll()) + QStringLiteral("\n") + QString::fromUtf8(bridge.readAll());
  }();
  return source;
}

// ---- FrameImpl

bool FrameImpl::IsValid() { return browser_ && browser_->IsValid(); }
// The main frame reads the page's address at the time of the call; a sub-frame returns the one
// recorded when it was made. A main frame whose browser is gone gives an empty string.
CefString FrameImpl::GetURL() { return !main_ ? url_ : browser_ ? browser_->CurrentUrl() : CefString(); }
CefRefPtr<CefBrowser> FrameImpl::GetBrowser() { return browser_; }
// Nesting is not recorded, so a sub-frame at any depth names the main frame as its parent.
CefRefPtr<CefFrame> FrameImpl::GetParent() { return main_ || !browser_ ? nullptr : browser_->GetMainFrame(); }

void FrameImpl::LoadURL(const CefString& url) {
  // browser_ is a plain pointer, so a counted reference is taken before the work is handed to the
  // UI thread. The frame itself is not needed after that.
  CefRefPtr<BrowserImpl> b(browser_);
  if (!b) return;
  RunOnUi([b, url] {
    if (b->IsValid() && b->page()) b->page()->load(QUrl(QString::fromStdU16String(url)));
  });
}

// A script string literal of the text.
QString JsQuote(const QString& text) {
  // JSON does the escaping. The text a"b becomes the array ["a\"b"]; cutting the first and last
  // character removes the brackets and leaves "a\"b" with its quotes.
  return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

void FrameImpl::ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) {
  // runJavaScript hides exceptions; report them to the console as the page's own errors would be.
  const QString wrapped =
      QStringLiteral("try { (0, eval)(%1); } catch (e) { console.error('Uncaught ' + e + ' (' + %2 + ':%3)'); }")
          .arg(JsQuote(QString::fromStdU16String(code)), JsQuote(QString::fromStdU16String(script_url)))
          .arg(start_line);
  CefRefPtr<BrowserImpl> b(browser_);
  if (!b) return;
  RunOnUi([b, wrapped] {
    if (b->IsValid() && b->page()) b->page()->runJavaScript(wrapped);
  });
}

void FrameImpl::SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) {
  // The browser process has no receiver here, so messages for any target but the renderer are
  // dropped without an error.
  if (target_process != PID_RENDERER || !message) return;
  // Converted on the calling thread, so the task carries plain text and no longer depends on the
  // message object.
  const QString json = QString::fromStdU16String(ProcessMessageToJson(message));
  CefRefPtr<BrowserImpl> b(browser_);
  if (!b) return;
  RunOnUi([b, json] {
    if (b->IsValid()) b->SendToPage(json);
  });
}

// ---- BrowserImpl

CefString BrowserImpl::CurrentUrl() const {
  return page_ ? CefString(page_->url().toString().toStdU16String()) : CefString();
}

// The focus proxy is the widget that takes the engine's input. Before content has attached there
// is none, and the view stands in; with the view gone the result is null.
QWidget* BrowserImpl::InputWidget() const {
  QWidget* proxy = view_ ? view_->focusProxy() : nullptr;
  return proxy ? proxy : view_.data();
}

// The size of an X11 window, read from the X server.
QSize HostWindowSize(CefWindowHandle window) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  // On a platform other than X11 there is nothing to ask. The default QSize is -1 by -1, which
  // Embed raises to 1 by 1.
  if (!x11) return {};
  xcb_connection_t* c = x11->connection();
  // Waits for the server's reply. It is null if the request fails, for example because the window
  // no longer exists.
  xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, static_cast<xcb_drawable_t>(window)), nullptr);
  if (!g) return {};
  const QSize size(g->width, g->height);
  // xcb allocates replies with malloc and leaves freeing them to the caller.
  free(g);
  return size;
}

void BrowserImpl::Embed() {
  // Both are needed for a child window. A parent without WS_CHILD gives a top-level window that
  // merely belongs to the parent, handled in the other branch.
  const bool child = info_.parent_window != 0 && (info_.style & WS_CHILD);
  if (child) {
    // The view needs a native window of its own before it can be placed inside a foreign one;
    // asking for winId creates it.
    view_->setAttribute(Qt::WA_NativeWindow);
    (void)view_->winId();
    foreignParent_ = QWindow::fromWinId(static_cast<WId>(info_.parent_window));
    // Qt replaces the view's native window when content first attaches: parent it again then.
    auto* view = static_cast<View*>(view_.data());
    // Captures the browser without a reference, which holds because Destroy has the view drop this
    // function before the browser can go.
    view->onWinIdChange = [this] {
      if (view_ && view_->windowHandle() && foreignParent_) {
        view_->windowHandle()->setParent(foreignParent_);
        windowHandle_ = static_cast<CefWindowHandle>(view_->winId());
      }
    };
    // Run by hand once for the native window that already exists; later ones arrive through the
    // WinIdChange event.
    view->onWinIdChange();
    const QSize host = HostWindowSize(info_.parent_window);
    const int x = info_.x == CW_USEDEFAULT ? 0 : info_.x;
    const int y = info_.y == CW_USEDEFAULT ? 0 : info_.y;
    // A default, zero or negative size means filling the host. In a host 1024 wide, a width of 0
    // gives 1024 while 300 stays 300; height is decided separately in the same way.
    const int w = info_.width == CW_USEDEFAULT || info_.width <= 0 ? host.width() : info_.width;
    const int h = info_.height == CW_USEDEFAULT || info_.height <= 0 ? host.height() : info_.height;
    // Never smaller than one pixel, which also covers a host size that could not be read.
    view_->setGeometry(x, y, std::max(w, 1), std::max(h, 1));
  } else {
    if (!info_.window_name.empty()) view_->setWindowTitle(QString::fromStdU16String(info_.window_name));
    // The size counts only when both numbers are usable: a width of 500 with a default height
    // gives 800 by 600, not 500 by 600.
    if (info_.width != CW_USEDEFAULT && info_.height != CW_USEDEFAULT && info_.width > 0 && info_.height > 0) {
      view_->resize(info_.width, info_.height);
    } else {
      view_->resize(800, 600);
    }
    if (info_.x != CW_USEDEFAULT && info_.y != CW_USEDEFAULT) view_->move(info_.x, info_.y);
    (void)view_->winId();
    if (info_.parent_window) {
      foreignParent_ = QWindow::fromWinId(static_cast<WId>(info_.parent_window));
      // The window stays top-level; the transient parent tells the window manager which window it
      // belongs to. windowHandle() is set here because winId was asked for above.
      view_->windowHandle()->setTransientParent(foreignParent_);
    }
    windowHandle_ = static_cast<CefWindowHandle>(view_->winId());
  }
  // Without WS_VISIBLE the window exists and has a handle, but stays hidden until something shows
  // it.
  if (info_.style & WS_VISIBLE) view_->show();
}

// Has to run on the UI thread, once per browser. Script and channel are in place before the page
// can load anything, and the first load comes last, so the client does not miss its events.
void BrowserImpl::Create(const CefString& url) {
  auto* view = new View(this);
  view_ = view;
  page_ = new Page(Profile(), this);

  QWebEngineScript script;
  script.setName(QStringLiteral("cef-page-bridge"));
  script.setSourceCode(PageScriptSource());
  // Runs before the page's own scripts and, in the main world, shares their globals. It is
  // injected into sub-frames as well.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  script.setRunsOnSubFrames(true);
  page_->scripts().insert(script);
  channel_ = new QWebChannel(page_);
  bridge_ = new Bridge(this);
  // Owned by the page and deleted with it, as is the channel. bridge_ then turns null and
  // SendToPage does nothing.
  bridge_->setParent(page_);
  // The registered name is the one by which page scripts find this object on their side of the
  // channel.
  channel_->registerObject(QStringLiteral("cefBridge"), bridge_);
  page_->setWebChannel(channel_);

  // The page is both sender and context object here and in the connections below. Destroy relies
  // on this: it cuts them in one call, and they capture the browser without holding a reference.
  QObject::connect(page_, &QWebEnginePage::loadingChanged, page_, [this](const QWebEngineLoadingInfo& i) { LoadingChanged(i); });
  QObject::connect(page_, &QWebEnginePage::titleChanged, page_, [this](const QString& title) {
    if (auto h = Handler(&CefClient::GetDisplayHandler)) h->OnTitleChange(this, title.toStdU16String());
  });
  QObject::connect(page_, &QWebEnginePage::urlChanged, page_, [this](const QUrl& url) {
    if (auto h = Handler(&CefClient::GetDisplayHandler)) h->OnAddressChange(this, main_, url.toString().toStdU16String());
  });
  QObject::connect(page_, &QWebEnginePage::newWindowRequested, page_, [this](QWebEngineNewWindowRequest& r) { NewWindow(r); });
  QObject::connect(page_, &QWebEnginePage::authenticationRequired, page_,
                   [this](const QUrl& url, QAuthenticator* a) { Authenticate(url, a, false, {}); });
  QObject::connect(page_, &QWebEnginePage::proxyAuthenticationRequired, page_,
                   [this](const QUrl& url, QAuthenticator* a, const QString& host) { Authenticate(url, a, true, host); });
  QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, page_,
                   [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                     const cef_termination_status_t s =
                         status == QWebEnginePage::KilledTerminationStatus    ? TS_PROCESS_WAS_KILLED
                         : status == QWebEnginePage::CrashedTerminationStatus ? TS_PROCESS_CRASHED
                                                                              : TS_ABNORMAL_TERMINATION;
                     if (auto h = Handler(&CefClient::GetRequestHandler)) h->OnRenderProcessTerminated(this, s);
                   });
  QObject::connect(page_, &QWebEnginePage::renderProcessPidChanged, page_, [this](qint64 pid) {
    // A process id of 0 means there is no render process, which is not a view becoming ready.
    if (auto h = Handler(&CefClient::GetRequestHandler); h && pid != 0) h->OnRenderViewReady(this);
  });
  QObject::connect(page_, &QWebEnginePage::fullScreenRequested, page_, [this](QWebEngineFullScreenRequest r) {
    // Accepted before the client hears of it; the handler follows the change and cannot refuse it.
    // Leaving full screen arrives here as well, with toggleOn false.
    r.accept();
    if (auto h = Handler(&CefClient::GetDisplayHandler)) h->OnFullscreenModeChange(this, r.toggleOn());
  });
  // A script's window.close() takes the unforced way, so the client's DoClose can still prevent
  // it.
  QObject::connect(page_, &QWebEnginePage::windowCloseRequested, page_, [this] { CloseBrowser(false); });

  view_->setPage(page_);
  if (IsWindowRenderingDisabled()) {
    // Rendered without a window on screen; frames are grabbed for the render handler.
    view_->setAttribute(Qt::WA_DontShowOnScreen);
    // The handler sets the size. If there is none, or it leaves the rectangle empty, the view
    // starts at 1 by 1 and Paint adjusts it later.
    CefRect rect;
    if (auto r = Handler(&CefClient::GetRenderHandler)) r->GetViewRect(this, rect);
    view_->resize(std::max(rect.width, 1), std::max(rect.height, 1));
    // Shown even though nothing appears on screen: a hidden widget would not have its content
    // rendered.
    view_->show();
    paintTimer_ = new QTimer(view_);
    QObject::connect(paintTimer_, &QTimer::timeout, view_, [this] { Paint(false); });
    // Integer division gives 33 ms, about 30 ticks a second. A tick without new content or a new
    // size delivers no frame.
    paintTimer_->start(1000 / 30);
  } else {
    Embed();
  }

  // Entered before OnAfterCreated, so a handler can already find or close the browser. From here
  // on the map keeps it alive.
  Browsers()[id_] = this;
  if (auto h = Handler(&CefClient::GetLifeSpanHandler)) h->OnAfterCreated(this);
  // Empty for popups and developer tools, whose content the engine supplies after Create returns.
  if (!url.empty()) page_->load(QUrl(QString::fromStdU16String(url)));
}

// Closes the browser for good; a repeated call returns at once. Steps that need a working page
// come first, the release of the map's reference last.
void BrowserImpl::Destroy() {
  if (closed_) return;
  // Erasing the map entry below may drop the last other reference, and the members are still in
  // use until then.
  CefRefPtr<BrowserImpl> self(this);
  // Called while closed_ is still false, so the client can use the browser one last time.
  if (auto h = Handler(&CefClient::GetLifeSpanHandler)) h->OnBeforeClose(this);
  closed_ = true;
  if (pendingAuth_) pendingAuth_->Cancel();  // ends the wait of a request still on the stack
  // The tools inspect this page and cannot outlast it. Their Destroy does nothing if they have
  // closed already.
  if (devTools_) devTools_->Destroy();
  if (paintTimer_) paintTimer_->stop();  // it lives on with the view until that is deleted
  if (auto* view = static_cast<View*>(view_.data())) {
    // Deletion is deferred because this may be running inside one of the view's own events.
    // Detaching and hiding take effect at once.
    view->Detach();
    view->hide();
    view->deleteLater();
  }
  if (auto* page = static_cast<Page*>(page_.data())) {
    // Removes the connections made in Create, whose functions would otherwise reach a browser that
    // may be freed before the page is.
    QObject::disconnect(page, nullptr, page, nullptr);
    page->Detach();
    page->deleteLater();
  }
  if (bridge_) bridge_->Detach();
  if (foreignParent_) foreignParent_->deleteLater();  // after the view, whose window it holds
  foreignParent_ = nullptr;
  Browsers().erase(id_);
}

void BrowserImpl::CloseBrowser(bool force_close) {
  OnUi([force_close](BrowserImpl& b) {
    CefRefPtr<BrowserImpl> self(&b);
    const auto h = b.Handler(&CefClient::GetLifeSpanHandler);
    // DoClose is asked even when the close is forced, but its answer counts only when it is not.
    // True without force leaves the browser open for the client to close later; no handler means
    // close now.
    const bool takenOver = h && h->DoClose(&b);
    if (takenOver && !force_close) return;
    b.Destroy();
  });
}

// Asks the client whether a navigation may go ahead, translating Qt's navigation type on the way.
// Without a request handler everything is allowed.
bool BrowserImpl::AcceptNavigation(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) {
  const CefRefPtr<BrowserImpl> keepAlive(this);  // a handler may close this browser
  const auto h = Handler(&CefClient::GetRequestHandler);
  if (!h) return true;
  std::uint32_t transition = TT_LINK;
  bool userGesture = false;
  switch (type) {
    // Of these types only a link click is reported as a user gesture.
    case QWebEnginePage::NavigationTypeLinkClicked: transition = TT_LINK; userGesture = true; break;
    case QWebEnginePage::NavigationTypeTyped: transition = TT_EXPLICIT; break;
    case QWebEnginePage::NavigationTypeFormSubmitted: transition = TT_FORM_SUBMIT; break;
    // The flag is added to the base type: going back gives TT_EXPLICIT with TT_FORWARD_BACK_FLAG
    // set, so comparing with TT_EXPLICIT alone fails.
    case QWebEnginePage::NavigationTypeBackForward: transition = TT_EXPLICIT | TT_FORWARD_BACK_FLAG; break;
    case QWebEnginePage::NavigationTypeReload: transition = TT_RELOAD; break;
    case QWebEnginePage::NavigationTypeRedirect: transition = TT_RELOAD; break;  // location.reload() arrives so
    default: transition = isMainFrame ? TT_LINK : TT_AUTO_SUBFRAME; break;
  }
  CefRefPtr<FrameImpl> frame = main_;
  if (!isMainFrame) {
    frame = new FrameImpl(this, false, url.toString().toStdU16String());
    // The handler may keep this record, and its destructor-side link is missing: a browser clears
    // the pointer in its main frame only.
    frame->keep_ = this;
  }
  CefRefPtr<CefRequest> request = new RequestImpl(url.toString().toStdU16String(), static_cast<cef_transition_type_t>(transition));
  // The two answers are opposites: the handler returns true to cancel, Qt expects true to proceed.
  return !h->OnBeforeBrowse(this, frame, request, userGesture, false);
}

// Turns one load signal into the client's sequence: a start gives the state change and then
// OnLoadStart; an end gives OnLoadEnd or OnLoadError and then the state change.
void BrowserImpl::LoadingChanged(const QWebEngineLoadingInfo& info) {
  const CefRefPtr<BrowserImpl> keepAlive(this);  // a handler may close this browser
  const auto h = Handler(&CefClient::GetLoadHandler);
  const CefString url = info.url().toString().toStdU16String();
  switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
      loading_ = true;
      if (h) {
        h->OnLoadingStateChange(this, true, CanGoBack(), CanGoForward());
        h->OnLoadStart(this, main_, TT_EXPLICIT);
      }
      return;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
      hasDocument_ = true;
      if (h) {
        // The code is an HTTP status only in this domain. A 206 there is passed on as 206; a
        // success without one, such as a local file, counts as 200.
        const bool hasStatus = info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() > 0;
        h->OnLoadEnd(this, main_, hasStatus ? info.errorCode() : 200);
      }
      break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
      if (!h) break;
      if (info.errorDomain() == QWebEngineLoadingInfo::HttpErrorDomain ||
          info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain) {
        hasDocument_ = true;
        h->OnLoadEnd(this, main_, info.errorCode());  // an HTTP error page is a loaded document
      } else {
        // Client error codes are negative, so the sign is forced: 105 and -105 both become -105. A
        // failure without a code becomes ERR_FAILED, since 0 would read as no error.
        const int code = info.errorCode() == 0 ? ERR_FAILED : -std::abs(info.errorCode());
        h->OnLoadError(this, main_, static_cast<cef_errorcode_t>(code), info.errorString().toStdU16String(), url);
      }
      break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
      // A stopped load is neither a success nor a failure to Qt; the client gets it as an aborted
      // one.
      if (h) h->OnLoadError(this, main_, ERR_ABORTED, "net::ERR_ABORTED", url);
      break;
  }
  // Cleared after OnLoadEnd or OnLoadError, so IsLoading still returns true inside those, and
  // false in the state change that follows.
  loading_ = false;
  if (h) h->OnLoadingStateChange(this, false, CanGoBack(), CanGoForward());
}

// Offers the request to the client and, unless it refuses, opens a new browser whose page receives
// the content.
void BrowserImpl::NewWindow(QWebEngineNewWindowRequest& request) {
  const CefRefPtr<BrowserImpl> keepAlive(this);  // a handler may close this browser
  const QRect g = request.requestedGeometry();
  CefPopupFeatures features;
  if (g.width() > 0) features.width = g.width(), features.widthSet = 1;
  if (g.height() > 0) features.height = g.height(), features.heightSet = 1;
  // A position of 0,0 is taken as none requested. With 0,40 both coordinates are marked as set, x
  // being 0.
  if (g.x() != 0 || g.y() != 0) features.x = g.x(), features.xSet = 1, features.y = g.y(), features.ySet = 1;
  features.isPopup = request.destination() == QWebEngineNewWindowRequest::InNewDialog;

  CefWindowInfo windowInfo;
  windowInfo.SetAsPopup(0, {});
  if (features.xSet) windowInfo.x = features.x, windowInfo.y = features.y;
  if (features.widthSet) windowInfo.width = features.width;
  if (features.heightSet) windowInfo.height = features.height;

  cef_window_open_disposition_t disposition = WOD_NEW_WINDOW;
  switch (request.destination()) {
    case QWebEngineNewWindowRequest::InNewTab: disposition = WOD_NEW_FOREGROUND_TAB; break;
    case QWebEngineNewWindowRequest::InNewBackgroundTab: disposition = WOD_NEW_BACKGROUND_TAB; break;
    case QWebEngineNewWindowRequest::InNewDialog: disposition = WOD_NEW_POPUP; break;
    case QWebEngineNewWindowRequest::InNewWindow: disposition = WOD_NEW_WINDOW; break;
  }

  // A copy, passed to OnBeforePopup by name along with windowInfo so that the handler can
  // substitute its own; the popup is built from what they hold afterwards.
  CefRefPtr<CefClient> client = client_;
  CefBrowserSettings settings;
  bool noJavascriptAccess = false;
  const auto h = Handler(&CefClient::GetLifeSpanHandler);
  if (h && h->OnBeforePopup(this, main_, request.requestedUrl().toString().toStdU16String(), CefString(), disposition,
                            request.isUserInitiated(), features, windowInfo, client, settings, &noJavascriptAccess)) {
    return;  // left unhandled, the request opens nothing
  }
  CefRefPtr<BrowserImpl> popup = new BrowserImpl(client, windowInfo, true, windowHandle_);
  // Create has to come first, since it makes the page that openIn hands the content to. The empty
  // address avoids a load that would compete with it.
  popup->Create(CefString());
  request.openIn(popup->page());
}

// Obtains a name and password for a server or proxy and writes them into auth before returning,
// because Qt reads the answer as soon as the signal handler ends.
void BrowserImpl::Authenticate(const QUrl& url, QAuthenticator* auth, bool isProxy, const QString& proxyHost) {
  const CefRefPtr<BrowserImpl> keepAlive(this);  // a handler may close this browser
  const auto h = Handler(&CefClient::GetRequestHandler);
  CefRefPtr<AuthCallbackImpl> callback = new AuthCallbackImpl();
  CefString host = url.host().toStdU16String();
  int port = url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
  if (isProxy) {
    host = proxyHost.toStdU16String();
    const QString server = QString::fromStdU16String(ProxyServer());
    const qsizetype colon = server.lastIndexOf(QLatin1Char(':'));
    // The port follows the last colon of the configured proxy: proxy:3128 gives 3128, and a text
    // without a colon gives 80.
    port = colon > 0 ? server.mid(colon + 1).toInt() : 80;
  }
  const QString scheme = auth->option(QStringLiteral("scheme")).toString();
  if (!h || !h->GetAuthCredentials(this, url.toString().toStdU16String(), isProxy, host, port,
                                   auth->realm().toStdU16String(), scheme.toStdU16String(), callback)) {
    *auth = QAuthenticator();  // an empty authenticator cancels; anything else makes Chromium ask again
    return;
  }
  // The engine asks synchronously; the answer may come later, from a task or another thread.
  if (!callback->done) {
    // The nested loop keeps the UI thread serving events while this call waits. Tasks, other
    // handlers and even Destroy can run inside it, so the browser may be closed once exec returns.
    QEventLoop loop;
    callback->loop = &loop;
    // Set before the loop starts, so that a close during the wait can end it.
    pendingAuth_ = callback;
    loop.exec();
    pendingAuth_ = nullptr;
  }
  if (!callback->accepted) {
    *auth = QAuthenticator();
    return;
  }
  auth->setUser(QString::fromStdU16String(callback->user));
  auth->setPassword(QString::fromStdU16String(callback->password));
}

void BrowserImpl::Console(QWebEnginePage::JavaScriptConsoleMessageLevel level, const QString& message, int line,
                          const QString& source) {
  const auto h = Handler(&CefClient::GetDisplayHandler);
  if (!h) return;
  const cef_log_severity_t severity = level == QWebEnginePage::ErrorMessageLevel     ? LOGSEVERITY_ERROR
                                      : level == QWebEnginePage::WarningMessageLevel ? LOGSEVERITY_WARNING
                                                                                     : LOGSEVERITY_INFO;
  h->OnConsoleMessage(this, severity, message.toStdU16String(), source.toStdU16String(), line);
}

void BrowserImpl::ContextMenu(QContextMenuEvent* event) {
  const CefRefPtr<BrowserImpl> keepAlive(this);  // a handler may close this browser
  QWebEngineContextMenuRequest* request = view_->lastContextMenuRequest();
  // Without request data there is nothing to describe to the client, and no menu opens.
  if (!request) return;
  QMenu* menu = view_->createStandardContextMenu();
  // Once shown, the menu deletes itself on closing, which also clears the pointer in any model the
  // client kept.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  if (const auto h = Handler(&CefClient::GetContextMenuHandler)) {
    CefRefPtr<ContextMenuParamsImpl> params = new ContextMenuParamsImpl(*request);
    params->SetPageUrl(CurrentUrl());
    // The handler edits the menu through the model before it is shown; whatever items remain are
    // what the user sees.
    h->OnBeforeContextMenu(this, main_, params, new MenuModelImpl(menu));
    if (menu->actions().isEmpty()) {
      delete menu;  // an emptied menu is not shown
      return;
    }
    CefRefPtr<BrowserImpl> self(this);
    // The menu closes long after this function has returned, so the connection holds its own
    // references to browser and handler.
    QObject::connect(menu, &QMenu::aboutToHide, [self, h] {
      if (!self->closed_) h->OnContextMenuDismissed(self, self->main_);
    });
  }
  // Opens the menu and returns at once, unlike exec, which would wait here for a choice.
  menu->popup(event->globalPos());
}

// Describes a key twice for the client, in portable fields and as a Windows-style message. True
// means the client has taken it.
bool BrowserImpl::Key(QKeyEvent* event) {
  const CefRefPtr<BrowserImpl> keepAlive(this);  // a handler may close this browser
  const auto h = Handler(&CefClient::GetKeyboardHandler);
  if (!h) return false;
  const bool press = event->type() == QEvent::KeyPress;
  CefKeyEvent key;
  key.type = press ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
  key.modifiers = Modifiers(event->modifiers()) | (event->isAutoRepeat() ? EVENTFLAG_IS_REPEAT : 0);
  key.windows_key_code = VirtualKey(event->key());
  key.native_key_code = static_cast<int>(event->nativeScanCode());
  // One UTF-16 unit is all the field holds, so just the first is passed. Keys that produce no text
  // leave both characters at their default.
  if (!event->text().isEmpty()) key.character = key.unmodified_character = event->text().at(0).unicode();
  CefOsEvent os;
  os.hwnd = windowHandle_;
  os.message = press ? WM_KEYDOWN : WM_KEYUP;
  os.wParam = static_cast<std::uintptr_t>(key.windows_key_code);
  // Laid out as in a Windows key message: repeat count 1 in the low bits, the scan code in bits 16
  // to 23. Pressing scan code 0x26 gives 0x00260001; releasing it sets bits 30 and 31 and gives
  // 0xC0260001.
  std::uint32_t lParam = 1 | ((event->nativeScanCode() & 0xFF) << 16);
  if (!press || event->isAutoRepeat()) lParam |= 1u << 30;  // previous key state
  if (!press) lParam |= 1u << 31;
  // Going through a signed 32-bit value extends the sign, so with 64-bit pointers a release is a
  // negative number.
  os.lParam = static_cast<std::intptr_t>(static_cast<std::int32_t>(lParam));
  bool isShortcut = false;
  // The early callback can claim the key; OnKeyEvent is then not called for it.
  if (h->OnPreKeyEvent(this, key, &os, &isShortcut)) return true;
  return h->OnKeyEvent(this, key, &os);
}

void BrowserImpl::SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp, int) {
  OnUi([event, type, mouseUp](BrowserImpl& b) {
    const Qt::MouseButton button = type == MBT_RIGHT ? Qt::RightButton : type == MBT_MIDDLE ? Qt::MiddleButton : Qt::LeftButton;
    // Sent to the widget that handles the engine's input; the event's coordinates are taken as
    // relative to it.
    QWidget* target = b.InputWidget();
    const QPointF local(event.x, event.y);
    // Qt separates the button that changed from those held afterwards: a press lists it in both
    // places, a release leaves none held.
    QMouseEvent e(mouseUp ? QEvent::MouseButtonRelease : QEvent::MouseButtonPress, local, target->mapToGlobal(local),
                  button, mouseUp ? Qt::NoButton : button, Qt::NoModifier);
    // sendEvent delivers before it returns, so the event can live on the stack.
    QCoreApplication::sendEvent(target, &e);
  });
}

// Opens at most one tools window per browser; a further call brings the open one to the front and
// ignores the new window settings.
void BrowserImpl::ShowDevTools(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                               const CefBrowserSettings&, const CefPoint&) {
  OnUi([window_info, client](BrowserImpl& b) {
    if (b.devTools_ && !b.devTools_->closed()) {
      b.devTools_->view_->raise();
      return;
    }
    b.devTools_ = new BrowserImpl(client, window_info, false, b.windowHandle_);
    b.devTools_->Create(CefString());
    // Connected after Create because the tools' page must exist. The engine then loads the tools
    // into it, which is why no address was given.
    b.page_->setDevToolsPage(b.devTools_->page());
  });
}

void BrowserImpl::ReceiveFromPage(const QString& json) {
  const CefRefPtr<BrowserImpl> keepAlive(this);  // a handler may close this browser
  CefRefPtr<CefProcessMessage> message = ProcessMessageFromJson(json.toStdU16String());
  // Text that does not yield a message is dropped without a report to the client.
  if (!message || !client_) return;
  client_->OnProcessMessageReceived(this, main_, PID_RENDERER, message);
}

// Delivers a frame to a windowless browser's render handler. The timer calls it without force and
// gets a frame only after a change; WasResized and Invalidate force one.
void BrowserImpl::Paint(bool force) {
  const auto h = Handler(&CefClient::GetRenderHandler);
  if (!h || !view_ || !IsWindowRenderingDisabled()) return;
  CefRect rect;
  h->GetViewRect(this, rect);
  const QSize wanted(std::max(rect.width, 1), std::max(rect.height, 1));
  // The handler's rectangle is read on each call, so a size change is noticed at the next tick
  // even without WasResized.
  if (view_->size() != wanted) {
    view_->resize(wanted);
    dirty_ = true;
  }
  if (!force && !dirty_) return;
  // Cleared before the grab, so content reported later marks the view for the next frame.
  dirty_ = false;
  grabbing_ = true;
  const QImage frame = view_->grab().toImage().convertToFormat(QImage::Format_ARGB32);  // B, G, R, A in memory
  grabbing_ = false;
  if (frame.isNull()) return;
  // The client gets rows without gaps, while QImage rows are reached one by one through scan
  // lines. A frame of 300 by 200 takes 60000 pixels, and row 1 starts at index 300.
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(frame.width()) * static_cast<std::size_t>(frame.height()));
  for (int y = 0; y < frame.height(); ++y) {
    std::memcpy(pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width()), frame.constScanLine(y),
                static_cast<std::size_t>(frame.width()) * 4);
  }
  // The frame is reported as one changed rectangle covering everything. The buffer is freed when
  // this function ends, so a handler that needs it longer has to copy it.
  h->OnPaint(this, PET_VIEW, {CefRect{0, 0, frame.width(), frame.height()}}, pixels.data(), frame.width(), frame.height());
}

}  // namespace

// The local reference ends with this function; the browser lives on through the entry that Create
// made in the map.
void CreateBrowserOnUi(const CefWindowInfo& info, CefRefPtr<CefClient> client, const CefString& url,
                       const CefBrowserSettings&) {
  CefRefPtr<BrowserImpl> browser = new BrowserImpl(client, info, false, 0);
  browser->Create(url);
}

void DestroyAllBrowsers() {
  // A copy, since Destroy erases from the original and would invalidate the iteration.
  const auto browsers = Browsers();
  for (const auto& [id, browser] : browsers) browser->Destroy();
  Browsers().clear();
}

bool SetWindowPos(CefWindowHandle window, CefWindowHandle, int x, int y, int width, int height, unsigned flags) {
  // Windowless browsers keep the handle 0, so without this test a call for no window would match
  // one of them.
  if (window == 0) return false;
  for (const auto& [id, browser] : Browsers()) {
    if (browser->windowHandle_ != window || !browser->view_) continue;
    QWidget* view = browser->view_;
    // The flags switch each half off: with SWP_NOMOVE only the size changes, with SWP_NOSIZE only
    // the position. A size below one pixel is raised to one.
    if (!(flags & SWP_NOMOVE)) view->move(x, y);
    if (!(flags & SWP_NOSIZE)) view->resize(std::max(width, 1), std::max(height, 1));
    return true;
  }
  // Not a window of ours; the caller learns that nothing was moved.
  return false;
}

}  // namespace cefengine

// Copies its arguments into a task, so it may be called from any thread and its caller's objects
// may go. The result concerns the posting alone; the finished browser is announced through
// OnAfterCreated.
bool CefBrowserHost::CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client, const CefString& url,
                                   const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue>,
                                   CefRefPtr<CefRequestContext>) {
  return cefengine::PostToUi([=] { cefengine::CreateBrowserOnUi(window_info, client, url, settings); });
}

#include "browser.moc"
