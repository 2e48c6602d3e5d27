/*
 * Hosts one page's browser window and turns the engine's browser callbacks into signals, popup
 * dialogs, logging and calls on the navigation and routing delegates. Public operations mostly
 * wrap their work in a task for the UI thread, which holds the shell weakly and does nothing once
 * the shell is gone. A popup passes through three callbacks: OnBeforePopup parks its shell in
 * pendingPopup_, OnBrowserCreated moves it into popups_, and OnBrowserClosed takes it out again.
 * State shared between threads sits behind mutex_, which is released before popup shells, handlers
 * or signals are called, because these may call back into this shell.
 */
#include "cefsetup/shell/js_application_shell.h"

#include <algorithm>
#include <boost/log/trivial.hpp>
#include <mutex>

#include "brimlowutils/error/exception_description.h"
#include "cef/engine/cef_closure_task.h"
#include "cef/engine/cef_helpers.h"
#include "cefsetup/utils/await_cef_thread_task.h"
#include "cefsetup/utils/cef_tasks.h"
#include "platform/gui/monitor.h"
#include "platform/gui/system_dpi_functions.h"
#include "platform/gui/window_activation.h"
#include "platform/gui/window_geometry.h"
#include "platform/gui/window_text.h"
#include "platform/gui/window_visibility.h"

namespace cefsetup::shell {
namespace {

using libwebview::api::controller::ControlFlow;

constexpr std::uint32_t kDevToolsStyle = 0x16CF0000;  // visible, clip siblings and children, overlapped window
constexpr std::int64_t kAttentionPollMs = 250;

HWND WindowOf(const CefRefPtr<CefBrowser>& browser) {
  return browser ? reinterpret_cast<HWND>(browser->GetHost()->GetWindowHandle()) : nullptr;
}

// The fields follow MSG's declaration order, and the cursor position left out becomes zero. The
// event is dereferenced unchecked, so it must not be null.
MSG ToMsg(CefEventHandle event) {
  return MSG{reinterpret_cast<HWND>(event->hwnd), event->message, static_cast<WPARAM>(event->wParam),
             static_cast<LPARAM>(event->lParam), event->time};
}

// Tells a window.open style request, which may become a popup dialog, from the rest. A foreground
// tab, for instance, is not listed, so OnBeforePopup hands its URL to openUrl_ instead.
bool IsWindowOpenDisposition(cef_window_open_disposition_t disposition) {
  return disposition == WOD_NEW_BACKGROUND_TAB || disposition == WOD_NEW_POPUP || disposition == WOD_NEW_WINDOW;
}

const char* AwarenessLabel(platform::gui::PROCESS_DPI_AWARENESS awareness) {
  switch (awareness) {
    case platform::gui::PROCESS_DPI_UNAWARE:
      return " (unaware)";
    case platform::gui::PROCESS_SYSTEM_DPI_AWARE:
      return " (system aware)";
    default:
      // The engine scales every window, frames and children included, by its screen's exact factor.
      return " (PMv2)";
  }
}

// The urgency hint FlashWindow sets stays until taken away: take it once the window is active.
void ClearAttentionWhenActive(HWND window) {
  CefPostDelayedTask(TID_UI, CefCreateClosureTask([window] {
                       // GetFocus sees only windows of the calling thread's input queue, so this
                       // check has to run on the thread that owns the popup. The focus usually
                       // sits in a child window, hence the comparison of root windows.
                       const HWND focus = GetFocus();
                       if (focus && GetAncestor(focus, GA_ROOT) == window) {
                         FlashWindow(window, FALSE);
                       } else if (GetAncestor(window, GA_ROOT) == window) {  // still there
                         ClearAttentionWhenActive(window);
                       }
                     }),
                     kAttentionPollMs);
}

}  // namespace

// The routing delegate reads the member holder_, not the parameter, which has been moved from by
// then. This works because holder_ is declared before routing_ in the class, and members are
// initialised in that order.
JsApplicationShell::JsApplicationShell(std::shared_ptr<const JsApplicationLoggerHolder> holder)
    : holder_(std::move(holder)), routing_(holder_->remoteCallsLogger) {}

// Sees to it that the window is destroyed on the UI thread, whichever thread drops the last
// reference to the shell. On another thread it waits for that to happen.
JsApplicationShell::~JsApplicationShell() {
  // No window means CreateBrowserWindowImpl never finished, so there is nothing to hand to the UI
  // thread.
  if (!window_) return;
  if (CefCurrentlyOn(TID_UI)) {
    window_.reset();
    return;
  }
  // An exception leaving a destructor would end the process, so each failure of the wait is logged
  // here and goes no further.
  try {
    utils::AwaitCefThreadTask([this] { window_.reset(); });
  } catch (const utils::CefThreadTimeout&) {
    brimlowutils::LogException("JsApplicationShell::~JsApplicationShell", std::current_exception());
    // The UI thread is held: the window goes when it is free again, never here off its thread.
    utils::PostCefTask(TID_UI, [window = std::shared_ptr<cefclient::browser::IBrowserWindow>(std::move(window_))] {});
  } catch (...) {
    // The engine is gone, and with it every callback the window could still deliver.
    brimlowutils::LogException("JsApplicationShell::~JsApplicationShell", std::current_exception());
  }
}

void JsApplicationShell::LoadURL(const std::u16string& url) { navigation_.LoadURL(url); }
void JsApplicationShell::Reload() { navigation_.Reload(); }
void JsApplicationShell::StopLoad() { navigation_.StopLoad(); }

signals::connection JsApplicationShell::ConnectBrowserCreated(std::function<void()> slot) {
  return navigation_.ConnectBrowserCreated(std::move(slot));
}
signals::connection JsApplicationShell::ConnectBrowserDestroyed(std::function<void()> slot) {
  return navigation_.ConnectBrowserDestroyed(std::move(slot));
}
signals::connection JsApplicationShell::ConnectRenderProcessTerminated(std::function<void()> slot) {
  return navigation_.ConnectRenderProcessTerminated(std::move(slot));
}
signals::connection JsApplicationShell::ConnectRenderViewReady(std::function<void()> slot) {
  return navigation_.ConnectRenderViewReady(std::move(slot));
}
signals::connection JsApplicationShell::ConnectLoadEnd(std::function<void(const int&)> slot) {
  return navigation_.ConnectLoadEnd(std::move(slot));
}
signals::connection JsApplicationShell::ConnectLoadError(std::function<void(const std::exception_ptr&)> slot) {
  return navigation_.ConnectLoadError(std::move(slot));
}

std::shared_ptr<rpc::IJavascriptBinder> JsApplicationShell::CreateJavascriptBinder(
    std::shared_ptr<brimlowutils::concurrency::IDispatcher> dispatcher) {
  return routing_.CreateJavascriptBinder(std::move(dispatcher));
}

void JsApplicationShell::ShowDevTools() {
  OnUiThread([](JsApplicationShell& self) {
    CefRefPtr<CefBrowser> browser = self.GetOwnBrowser();
    if (!browser) return;
    CefWindowInfo info;
    info.style = kDevToolsStyle;
    info.parent_window = browser->GetHost()->GetWindowHandle();
    info.window_name = u"Developer Tools";
    CefBrowserSettings settings;
    {
      // CreateBrowserWindowImpl may write the settings on another thread, so they are copied under
      // the lock and the engine is called after it is released.
      std::shared_lock lock(self.mutex_);
      settings = self.browserSettings_;
    }
    browser->GetHost()->ShowDevTools(info, new cefclient::browser::CBaseClientHandlerStd(), settings, CefPoint{0, 0});
  });
}

void JsApplicationShell::EnableDeviceEmulation(bool enabled, float scale) {
  CallWithBrowserAsync([enabled, scale](CefRefPtr<CefBrowser> browser) {
    if (browser) browser->GetHost()->SetDeviceEmulation(enabled, scale);
  });
}

// The result only says whether a window existed at the time of the call; the callback is installed
// later on the UI thread, where the window is checked again. The filter is copied into the task
// because the caller's reference may be gone by then.
bool JsApplicationShell::InterceptContextMenu(const std::function<bool(CefRefPtr<CefContextMenuParams>)>& filter) {
  {
    std::shared_lock lock(mutex_);
    if (!window_) return false;
  }
  OnUiThread([filter](JsApplicationShell& self) {
    if (!self.window_) return;
    self.window_->SetContextMenuCallback([filter](auto, auto, CefRefPtr<CefContextMenuParams> params, auto) {
      return filter(params);
    });
  });
  return true;
}

void JsApplicationShell::SetWindowVisible(bool visible) {
  CallWithBrowserAsync([visible](CefRefPtr<CefBrowser> browser) {
    if (browser) ShowWindow(WindowOf(browser), visible ? SW_SHOWNORMAL : SW_HIDE);
  });
}

void JsApplicationShell::SetKeyboardEventsHandler(std::unique_ptr<IKeyboardEventsHandler> handler) {
  // Held as a shared pointer so that a key event already being handled keeps the old handler alive
  // through its own copy from KeyboardHandler, even if it is replaced meanwhile.
  std::shared_ptr<IKeyboardEventsHandler> previous(std::move(handler));
  {
    std::unique_lock lock(mutex_);
    std::swap(keyboard_, previous);
  }
  // `previous` goes here, outside the lock.
}

void JsApplicationShell::ClosePopup(std::function<void(bool)> callback) {
  OnUiThread([callback = std::move(callback)](JsApplicationShell& self) {
    const auto top = self.TopMostPopup();
    if (!top) return;
    // Registered before the close is asked for, so that the callback cannot miss the result. The
    // `true` below forces the close, without letting the page's unload handlers stop it.
    top->shell->DoOnClose(callback);
    top->browser->GetHost()->CloseBrowser(true);
  });
}

// Any thread: the popup shells live on TID_UI.
void JsApplicationShell::DoOnClosePopup(std::function<void(bool)> callback) {
  OnUiThread([callback = std::move(callback)](JsApplicationShell& self) {
    const auto top = self.TopMostPopup();
    if (!top) {
      // Unlike ClosePopup, which stays silent without popups, this one answers, so a caller
      // waiting for the result is not left hanging.
      callback(false);
      return;
    }
    top->shell->DoOnClose(callback);
  });
}

HWND JsApplicationShell::GetTopMostWindow() {
  const auto top = TopMostPopup();
  return WindowOf(top ? top->browser : GetOwnBrowser());
}

// With popups open this is the top-most popup's root window, so a popup opened from a popup is
// owned by that one and not by the application window.
HWND JsApplicationShell::GetPopupParentWindow() {
  const HWND window = GetTopMostWindow();
  return window ? GetAncestor(window, GA_ROOT) : nullptr;
}

signals::connection JsApplicationShell::ConnectMainFrameLinkNavigation(UrlSlot slot) {
  return mainFrameLinkNavigation_.Connect(std::move(slot));
}
signals::connection JsApplicationShell::ConnectPopupRequested(UrlSlot slot) {
  return popupRequested_.Connect(std::move(slot));
}
signals::connection JsApplicationShell::ConnectOpenUrl(UrlSlot slot) { return openUrl_.Connect(std::move(slot)); }
signals::connection JsApplicationShell::ConnectPopupLinkNavigation(UrlSlot slot) {
  return popupLinkNavigation_.Connect(std::move(slot));
}

void JsApplicationShell::CallWithBrowserAsync(std::function<void(CefRefPtr<CefBrowser>)> fn) {
  // The qualified name is needed: a plain call would resolve to this same override and recurse
  // without end.
  BaseBrowserWindowDelegate::CallWithBrowserAsync(std::move(fn));
}

void JsApplicationShell::SetBounds(const CefRect& bounds) {
  OnUiThread([bounds](JsApplicationShell& self) {
    if (self.window_) self.window_->SetBounds(bounds.x, bounds.y, bounds.width, bounds.height);
  });
}

void JsApplicationShell::CloseBrowser() {
  CallWithBrowserAsync([](CefRefPtr<CefBrowser> browser) {
    if (browser) browser->GetHost()->CloseBrowser(true);
  });
}

// An empty handler brings back the rules by transition type in OnBeforeBrowse.
void JsApplicationShell::SetNavigationStartingHandler(std::function<ControlFlow(bool, std::u16string_view)> handler) {
  std::unique_lock lock(mutex_);
  navigationStarting_ = std::move(handler);
}

void JsApplicationShell::CreateBrowserWindowImpl(cefclient::browser::IMainContext& mainContext, const CefRect& bounds,
                                                 HWND parent, const std::optional<CefBrowserSettings>& settings,
                                                 const CefString& url) {
  const CefBrowserSettings browserSettings = settings.value_or(CefBrowserSettings());
  {
    // Stored before the window is made, since ShowDevTools and OnBeforePopup copy these settings
    // for the browsers they open.
    std::unique_lock lock(mutex_);
    browserSettings_ = browserSettings;
  }
  // The main context makes windows on its own thread; the window is used on the UI thread only.
  auto window = mainContext.CreateBrowserWindow(this, reinterpret_cast<CefWindowHandle>(parent), bounds,
                                                browserSettings, url, nullptr);
  // The lock is taken only now, not around the window's creation, because delegate callbacks that
  // arrive meanwhile need the same mutex.
  std::unique_lock lock(mutex_);
  window_ = std::move(window);
}

void JsApplicationShell::OnBrowserParentWindowActivate(bool flash) {
  OnUiThread([flash](JsApplicationShell& self) {
    const auto top = self.TopMostPopup();
    if (!top) return;
    const HWND popup = GetAncestor(WindowOf(top->browser), GA_ROOT);
    // SetActiveWindow works only for windows of the calling thread's message queue, which is one
    // reason this runs as a UI thread task.
    SetActiveWindow(popup);
    if (flash) {
      FlashWindow(popup, TRUE);
      ClearAttentionWhenActive(popup);
    }
  });
}

// Any browser other than the shell's own is matched with the popup shell that OnBeforePopup left
// pending. If the popup shell throws, it is told that it closed, its browser is closed, and it
// never enters popups_.
void JsApplicationShell::OnBrowserCreated(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  BaseBrowserWindowDelegate::OnBrowserCreated(browser);
  routing_.OnBrowserCreated(browser);
  navigation_.OnBrowserCreated(browser);
  if (!IsOwnBrowser(browser)) {
    std::shared_ptr<IJsPopupShell> popup;
    bool gesture = false;
    {
      std::unique_lock lock(mutex_);
      // Moving the pointer out leaves pendingPopup_ null, so the next browser cannot pick up the
      // same shell and OnBeforePopup no longer counts it as pending.
      popup = std::move(pendingPopup_);
      gesture = pendingPopupGesture_;
    }
    if (popup) {
      try {
        popup->OnPopupCreated(WindowOf(browser));
        // Captured weakly because popups_ owns the popup shell: a strong pointer kept in its
        // callback would make the two hold each other alive.
        popup->DoOnParentActivate([weak = weak_from_this()](bool flash) {
          if (auto self = weak.lock()) self->OnBrowserParentWindowActivate(flash);
        });
        // Listed last, so TopMostPopup never returns a popup whose shell has not yet been given
        // its window.
        std::unique_lock lock(mutex_);
        popups_.push_back({browser, popup, gesture});
      } catch (...) {
        brimlowutils::LogException("JsApplicationShell::OnBrowserCreated failed", std::current_exception());
        popup->OnPopupClosed();
        browser->GetHost()->CloseBrowser(true);
      }
    }
  }
  LogDpiAwareness(browser);
}

// A listed popup is removed and its shell told. When the own browser closes, or the browser is
// null, the popups still open are closed as well, before the delegates hear of the end.
void JsApplicationShell::OnBrowserClosed(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  std::shared_ptr<IJsPopupShell> closedPopup;
  std::vector<Popup> orphans;
  {
    std::unique_lock lock(mutex_);
    const auto it = std::find_if(popups_.begin(), popups_.end(), [&](const Popup& p) {
      // Browsers are compared by identifier, as two references to one browser need not be the same
      // pointer. A null browser matches no popup and is treated below as the own browser.
      return browser && p.browser->GetIdentifier() == browser->GetIdentifier();
    });
    if (it != popups_.end()) {
      closedPopup = it->shell;
      popups_.erase(it);
    }
  }
  if (closedPopup) {
    closedPopup->OnPopupClosed();
    return;
  }
  if (!browser || IsOwnBrowser(browser)) {
    {
      std::unique_lock lock(mutex_);
      // Emptying the list first means that close callbacks set off by the loop find no entry, so
      // each popup shell hears of its end once. The loop runs backwards to close the top-most
      // popup first.
      orphans.swap(popups_);
    }
    // The window stops reporting once its own browser is gone, so the popups' shells hear of
    // their end here rather than from their own close.
    for (auto it = orphans.rbegin(); it != orphans.rend(); ++it) {
      it->browser->GetHost()->CloseBrowser(true);
      it->shell->OnPopupClosed();
    }
  }
  routing_.OnBrowserClosed(browser);
  navigation_.OnBrowserClosed(browser);
  BaseBrowserWindowDelegate::OnBrowserClosed(browser);
}

// Returning true stops the engine from opening the window. The request passes three gates in turn:
// the disposition, the popupRequested_ slots and the factory's CanOpenPopup. Only then is a popup
// shell made and left pending for OnBrowserCreated.
bool JsApplicationShell::OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& targetUrl,
                                       const CefString&, cef_window_open_disposition_t targetDisposition,
                                       bool userGesture, const CefPopupFeatures&, CefWindowInfo& windowInfo,
                                       CefRefPtr<CefClient>&, CefBrowserSettings& settings, bool*) {
  CEF_REQUIRE_UI_THREAD();
  const std::u16string url = targetUrl.ToString16();
  if (!IsWindowOpenDisposition(targetDisposition)) {
    openUrl_(url, userGesture);
    return true;
  }
  // Without a connected slot there is no answer, and the popup may go on to the next gate.
  if (popupRequested_(url, userGesture).value_or(false)) return true;
  // Fetched before the lock below, because GetPopupParentWindow locks mutex_ itself and a
  // shared_mutex must not be locked twice by one thread.
  const HWND parent = GetPopupParentWindow();
  // Both sides must reach 10: a request for 400 by 9 counts as having no size, 10 by 10 as having
  // one.
  const bool hasSize = windowInfo.width >= 10 && windowInfo.height >= 10;
  bool pending = false;
  {
    std::shared_lock lock(mutex_);
    // True while another popup is open or still on its way, so the factory can decide whether a
    // further one may open.
    pending = pendingPopup_ != nullptr || !popups_.empty();
  }
  if (!holder_->popupShellFactory->CanOpenPopup(PopupRequest{parent, hasSize, pending})) return true;

  std::shared_ptr<IJsPopupShell> popup = holder_->popupShellFactory->CreatePopupShell();
  {
    std::unique_lock lock(mutex_);
    // The popup takes over the settings of the shell's own browser in place of those the engine
    // proposed.
    settings = browserSettings_;
    pendingPopup_ = popup;
    pendingPopupGesture_ = userGesture;
  }
  try {
    popup->BeforePopupOpen(windowInfo, parent, url);
  } catch (...) {
    brimlowutils::LogException("IJsPopupShell::BeforePopupOpen failed", std::current_exception());
    {
      // The engine will create no browser for this request, so a shell left pending would be given
      // to the next unrelated browser and count as pending in later requests.
      std::unique_lock lock(mutex_);
      pendingPopup_.reset();
    }
    popup->OnPopupClosed();
    return true;
  }
  return false;
}

void JsApplicationShell::OnTitleChange(CefRefPtr<CefBrowser> browser, const CefString& title) {
  CEF_REQUIRE_UI_THREAD();
  // Only popups have their title shown, on the root window around the browser; the own browser's
  // title is ignored, leaving the application window's caption alone.
  if (browser->IsPopup()) SetWindowTextW(GetAncestor(WindowOf(browser), GA_ROOT), title.c_str());
}

bool JsApplicationShell::OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t level, const CefString& message,
                                          const CefString& source, int line) {
  CEF_REQUIRE_UI_THREAD();
  holder_->applicationLogger->OnConsoleMessage(level, message.ToString(), source.ToString16(), line);
  return false;
}

bool JsApplicationShell::OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                                  CefProcessId sourceProcess, CefRefPtr<CefProcessMessage> message) {
  CEF_REQUIRE_UI_THREAD();
  return routing_.OnProcessMessageReceived(browser, frame, sourceProcess, message);
}

void JsApplicationShell::OnRenderViewReady(CefRefPtr<CefBrowser> browser) {
  CEF_REQUIRE_UI_THREAD();
  navigation_.OnRenderViewReady(browser);
}

void JsApplicationShell::OnRenderProcessTerminated(CefRefPtr<CefBrowser> browser, cef_termination_status_t status) {
  CEF_REQUIRE_UI_THREAD();
  // Only a killed process gives true here; a crash, for example, is reported as false.
  holder_->applicationLogger->OnRenderProcessTerminated(status == TS_PROCESS_WAS_KILLED);
  routing_.OnRenderProcessTerminated(browser, status);
  navigation_.OnRenderProcessTerminated(browser, status);
}

bool JsApplicationShell::OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                        CefRefPtr<CefRequest> request, bool userGesture, bool isRedirect) {
  CEF_REQUIRE_UI_THREAD();
  std::function<ControlFlow(bool, std::u16string_view)> handler;
  {
    std::shared_lock lock(mutex_);
    // Copied so that the handler runs without the lock and may itself call
    // SetNavigationStartingHandler.
    handler = navigationStarting_;
  }
  const std::u16string url = request->GetURL().ToString16();
  bool cancel = false;
  if (handler) {
    // For a popup the first operand is false, so the handler is not even called and the navigation
    // passes. For the own browser every answer but Continue cancels.
    cancel = IsOwnBrowser(browser) && handler(frame->IsMain(), url) != ControlFlow::Continue;
  } else {
    // The transition type carries qualifier bits above its source value; without the mask a link
    // with a qualifier would match no case and be cancelled by the default.
    switch (request->GetTransitionType() & TT_SOURCE_MASK) {
      case TT_LINK:
        if (!frame->IsMain()) break;
        if (IsOwnBrowser(browser)) {
          // The two defaults differ: with no slot connected, a link in the own browser is
          // cancelled, while one in a popup below goes ahead.
          cancel = mainFrameLinkNavigation_(url, userGesture).value_or(true);
        } else {
          cancel = popupLinkNavigation_(url, PopupNavigationGesture(browser, userGesture)).value_or(false);
        }
        break;
      case TT_EXPLICIT:
      case TT_AUTO_SUBFRAME:
      case TT_RELOAD:
        break;
      default:
        cancel = true;
        break;
    }
  }
  // The routing delegate hears only of navigations that really go ahead, so a cancelled one leaves
  // its state for the current page untouched.
  if (!cancel) routing_.OnBeforeBrowse(browser, frame, request, userGesture, isRedirect);
  return cancel;
}

bool JsApplicationShell::GetAuthCredentials(CefRefPtr<CefBrowser> browser, const CefString&, bool isProxy,
                                            const CefString& host, int port, const CefString& realm,
                                            const CefString& scheme, CefRefPtr<CefAuthCallback> callback) {
  CEF_REQUIRE_UI_THREAD();
  if (!holder_->authDelegate) return false;  // nobody to ask: the server's refusal shows
  const AuthRequest request{isProxy, realm.ToString16(), scheme.ToString16(), host.ToString16(), port};
  // The question is asked from a later task so that the engine gets its answer from this callback
  // first. The task holds the holder and not the shell, so the request is still answered if the
  // shell goes away meanwhile.
  utils::PostCefTask(TID_UI, [holder = holder_, browser, request, callback] {
    try {
      const HWND window = WindowOf(browser);
      holder->authDelegate->RequestCredentials(request, window ? GetAncestor(window, GA_ROOT) : nullptr, callback);
    } catch (...) {
      brimlowutils::LogException("JsApplicationShell::GetAuthCredentials", std::current_exception());
      // Having returned true, the shell owes the engine an answer; without this the page's request
      // would stay waiting.
      callback->Cancel();
    }
  });
  return true;
}

bool JsApplicationShell::OnOpenURLFromTab(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& targetUrl,
                                          cef_window_open_disposition_t, bool userGesture) {
  CEF_REQUIRE_UI_THREAD();
  // Without a gesture the engine carries on with the navigation itself. With one, it is stopped
  // here and the URL goes to the openUrl_ slots instead.
  if (!userGesture) return false;
  openUrl_(targetUrl.ToString16(), true);
  return true;
}

void JsApplicationShell::OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int statusCode) {
  CEF_REQUIRE_UI_THREAD();
  if (frame->IsMain() && holder_->authDelegate) {
    // A throwing authentication delegate must not keep the load's end from the delegates and the
    // popup below.
    try {
      holder_->authDelegate->OnLoadEnd(statusCode);
    } catch (...) {
      brimlowutils::LogException("JsApplicationShell::OnLoadEnd", std::current_exception());
    }
  }
  routing_.OnLoadEnd(browser, frame, statusCode);
  navigation_.OnLoadEnd(browser, frame, statusCode);
  NotifyPopupLoaded(browser);
}

void JsApplicationShell::OnLoadError(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame,
                                     cef_errorcode_t errorCode, const CefString& errorText,
                                     const CefString& failedUrl) {
  CEF_REQUIRE_UI_THREAD();
  routing_.OnLoadError(browser, frame, errorCode, errorText, failedUrl);
  navigation_.OnLoadError(browser, frame, errorCode, errorText, failedUrl);
  NotifyPopupLoaded(browser);
}

// The handler is called without the lock: it may call back into this shell (the developer tools).
bool JsApplicationShell::OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle osEvent,
                                       bool* isKeyboardShortcut) {
  CEF_REQUIRE_UI_THREAD();
  const std::shared_ptr<IKeyboardEventsHandler> keyboard = KeyboardHandler();
  if (!keyboard) return false;
  const MSG message = ToMsg(osEvent);
  // A key the handler takes is reported both as a shortcut and as handled, so the page does not
  // get it; otherwise it continues and may come back through OnKeyEvent.
  const bool taken = keyboard->OnPreKeyEvent(&message);
  *isKeyboardShortcut = taken;
  return taken;
}

bool JsApplicationShell::OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle osEvent) {
  CEF_REQUIRE_UI_THREAD();
  const std::shared_ptr<IKeyboardEventsHandler> keyboard = KeyboardHandler();
  if (!keyboard) return false;
  const MSG message = ToMsg(osEvent);
  return keyboard->OnKeyEvent(&message);
}

std::shared_ptr<IKeyboardEventsHandler> JsApplicationShell::KeyboardHandler() const {
  std::shared_lock lock(mutex_);
  return keyboard_;
}

// A load's end, good or failed, lets the top-most popup show if it is this browser.
void JsApplicationShell::NotifyPopupLoaded(const CefRefPtr<CefBrowser>& browser) {
  std::shared_ptr<IJsPopupShell> shell;
  {
    std::unique_lock lock(mutex_);
    // Only the last entry is looked at: a load ending in a popup beneath it changes nothing.
    // Frames are not told apart, so the shell can be notified several times for one page.
    if (popups_.empty() || popups_.back().browser->GetIdentifier() != browser->GetIdentifier()) return;
    popups_.back().loaded = true;
    shell = popups_.back().shell;
  }
  shell->OnPopupLoaded();
}

bool JsApplicationShell::PopupNavigationGesture(const CefRefPtr<CefBrowser>& browser, bool userGesture) const {
  std::shared_lock lock(mutex_);
  const auto it = std::find_if(popups_.begin(), popups_.end(), [&](const Popup& p) {
    return p.browser->GetIdentifier() == browser->GetIdentifier();
  });
  // Not listed yet: the popup on its way.
  if (it == popups_.end()) return userGesture && pendingPopupGesture_;
  // Example: a script opens a popup without a gesture, so openedByGesture is false. A navigation
  // the engine marks as user-made still counts as false until the first load ends and sets loaded;
  // after that the engine's word holds.
  return userGesture && (it->loaded || it->openedByGesture);
}

std::optional<JsApplicationShell::Popup> JsApplicationShell::TopMostPopup() const {
  std::shared_lock lock(mutex_);
  if (popups_.empty()) return std::nullopt;
  // Returns a copy, whose references keep the browser and the shell alive after the lock is
  // released, even if the popup closes meanwhile.
  return popups_.back();
}

void JsApplicationShell::LogDpiAwareness(const CefRefPtr<CefBrowser>& browser) const {
  // Without window rendering there is no native window whose monitor could be asked for its scale.
  if (browser->GetHost()->IsWindowRenderingDisabled()) {
    BOOST_LOG_TRIVIAL(info) << "created offscreen browser window";
    return;
  }
  const platform::gui::SystemDpiFunctions dpi;
  UINT dpiX = 96;
  UINT dpiY = 96;
  if (FAILED(dpi.GetDpiForMonitor(MonitorFromWindow(WindowOf(browser), MONITOR_DEFAULTTONEAREST),
                                  platform::gui::MDT_EFFECTIVE_DPI, &dpiX, &dpiY))) {
    // The scale logged is this value over 96, so 144 gives 1.5. Resetting it after a failure makes
    // the log show 1 whatever the call left behind.
    dpiY = 96;
  }
  platform::gui::PROCESS_DPI_AWARENESS awareness = platform::gui::PROCESS_PER_MONITOR_DPI_AWARE;
  // The result is not checked: if the query fails without writing, the value set above stays and
  // the label is the per-monitor one.
  dpi.GetProcessDpiAwareness(&awareness);
  BOOST_LOG_TRIVIAL(info) << "CefBrowserWindow dpi awareness: " << static_cast<double>(dpiY) / 96.0
                          << AwarenessLabel(awareness);
}

// Before make_shared has finished, and once destruction has begun, the weak pointer yields nothing
// and the task does no work, so neither constructor nor destructor can use this.
void JsApplicationShell::OnUiThread(std::function<void(JsApplicationShell&)> fn) {
  auto task = [weak = weak_from_this(), fn = std::move(fn)] {
    // The strong reference lasts for the whole task, so fn cannot lose the shell halfway through.
    const auto self = weak.lock();
    if (!self) return;
    try {
      fn(*self);
    } catch (...) {
      // Exceptions end here because the task runs from the engine's message loop, which must not
      // be unwound by them.
      brimlowutils::LogException("JsApplicationShell", std::current_exception());
    }
  };
  utils::RunOnCefThread(TID_UI, std::move(task));
}

}  // namespace cefsetup::shell
