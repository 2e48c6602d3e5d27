#pragma once
// Browsers, frames, the client with its handlers, and the records they exchange.
// Every handler callback runs on TID_UI. So does every browser, frame and host method, unless its
// comment says it may be called from any thread; in debug builds the engine asserts it.

#include <cstddef>
#include <vector>

#include "cef/engine/cef_app.h"

class CefBrowserHost;
class CefClient;

// This engine's bound on one message between a page and the browser: the characters (UTF-16 code
// units) of its JSON text. The page's script refuses to send a longer one, the browser drops one that
// gets past it, and a script call's arguments from the browser are held to it too: every copy a
// message takes on its way (page, web channel, values, the host's text) stays a few dozen MB.
inline constexpr std::size_t kCefMaxMessageChars = std::size_t{16} << 20;

class CefProcessMessage final : public CefBaseRefCounted {
 public:
  static CefRefPtr<CefProcessMessage> Create(const CefString& name);
  bool IsValid() const { return true; }
  bool IsReadOnly() const { return false; }
  CefRefPtr<CefProcessMessage> Copy() const;
  CefString GetName() const { return name_; }
  CefRefPtr<CefListValue> GetArgumentList() const { return arguments_; }

 private:
  CefString name_;
  CefRefPtr<CefListValue> arguments_ = CefListValue::Create();
  IMPLEMENT_REFCOUNTING(CefProcessMessage);
};

// Every frame method may be called from any thread.
class CefFrame : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;
  virtual bool IsMain() = 0;
  virtual bool IsFocused() = 0;
  virtual CefString GetName() = 0;
  virtual std::int64_t GetIdentifier() = 0;
  virtual CefString GetURL() = 0;
  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;
  virtual CefRefPtr<CefFrame> GetParent() = 0;
  // May be called from any thread.
  virtual void LoadURL(const CefString& url) = 0;
  // Runs the code in the frame's page; an exception it throws goes to the console. Any thread.
  virtual void ExecuteJavaScript(const CefString& code, const CefString& script_url, int start_line) = 0;
  // Delivers the message to the frame's page-side script. Any thread.
  virtual void SendProcessMessage(CefProcessId target_process, CefRefPtr<CefProcessMessage> message) = 0;
};

class CefBrowser : public virtual CefBaseRefCounted {
 public:
  virtual bool IsValid() = 0;                        // any thread
  virtual CefRefPtr<CefBrowserHost> GetHost() = 0;  // any thread
  virtual bool CanGoBack() = 0;
  virtual void GoBack() = 0;  // any thread
  virtual bool CanGoForward() = 0;
  virtual void GoForward() = 0;  // any thread
  virtual bool IsLoading() = 0;
  virtual void Reload() = 0;             // any thread
  virtual void ReloadIgnoreCache() = 0;  // any thread
  virtual void StopLoad() = 0;           // any thread
  virtual int GetIdentifier() = 0;       // any thread
  virtual bool IsSame(CefRefPtr<CefBrowser> that) = 0;  // any thread
  virtual bool IsPopup() = 0;                           // any thread
  virtual bool HasDocument() = 0;
  virtual CefRefPtr<CefFrame> GetMainFrame() = 0;     // any thread
  virtual CefRefPtr<CefFrame> GetFocusedFrame() = 0;  // any thread
  // The frames of the current document, the main frame included; an empty name is the main
  // frame's. Any thread.
  virtual CefRefPtr<CefFrame> GetFrame(std::int64_t identifier) = 0;
  virtual CefRefPtr<CefFrame> GetFrame(const CefString& name) = 0;
  virtual std::size_t GetFrameCount() = 0;
  virtual void GetFrameIdentifiers(std::vector<std::int64_t>& identifiers) = 0;
  virtual void GetFrameNames(std::vector<CefString>& names) = 0;
};

// Where and how a browser is created.
struct CefWindowInfo {
  CefString window_name;
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  int width = CW_USEDEFAULT;
  int height = CW_USEDEFAULT;
  std::uint32_t style = 0;
  std::uint32_t ex_style = 0;
  CefWindowHandle parent_window = 0;
  int windowless_rendering_enabled = 0;
  CefWindowHandle window = 0;

  // A child browser with an empty width or height takes its parent window's size.
  void SetAsChild(CefWindowHandle parent, const CefRect& bounds) {
    style = WS_CHILD | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_TABSTOP | WS_VISIBLE;
    parent_window = parent;
    x = bounds.x;
    y = bounds.y;
    width = bounds.width;
    height = bounds.height;
  }
  void SetAsPopup(CefWindowHandle parent, const CefString& title) {
    style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
    parent_window = parent;
    window_name = title;
    x = y = width = height = CW_USEDEFAULT;
  }
  void SetAsWindowless(CefWindowHandle parent) {
    windowless_rendering_enabled = 1;
    parent_window = parent;
  }
};

struct CefPopupFeatures {
  int x = 0;
  int xSet = 0;
  int y = 0;
  int ySet = 0;
  int width = 0;
  int widthSet = 0;
  int height = 0;
  int heightSet = 0;
  int isPopup = 0;
};

enum cef_key_event_type_t { KEYEVENT_RAWKEYDOWN = 0, KEYEVENT_KEYDOWN, KEYEVENT_KEYUP, KEYEVENT_CHAR };
enum cef_event_flags_t {
  EVENTFLAG_NONE = 0,
  EVENTFLAG_CAPS_LOCK_ON = 1 << 0,
  EVENTFLAG_SHIFT_DOWN = 1 << 1,
  EVENTFLAG_CONTROL_DOWN = 1 << 2,
  EVENTFLAG_ALT_DOWN = 1 << 3,
  EVENTFLAG_LEFT_MOUSE_BUTTON = 1 << 4,
  EVENTFLAG_MIDDLE_MOUSE_BUTTON = 1 << 5,
  EVENTFLAG_RIGHT_MOUSE_BUTTON = 1 << 6,
  EVENTFLAG_COMMAND_DOWN = 1 << 7,
  EVENTFLAG_IS_KEY_PAD = 1 << 9,
  EVENTFLAG_IS_REPEAT = 1 << 13,
};

struct CefKeyEvent {
  cef_key_event_type_t type = KEYEVENT_RAWKEYDOWN;
  std::uint32_t modifiers = 0;
  int windows_key_code = 0;  // virtual-key code
  int native_key_code = 0;
  int is_system_key = 0;
  char16_t character = 0;
  char16_t unmodified_character = 0;
  int focus_on_editable_field = 0;
};

// The OS-event record of a key event, in the shape of the keyboard messages: message is WM_KEYDOWN
// or WM_KEYUP, wParam the virtual-key code, lParam's bit 30 the previous key state (set on
// auto-repeat) and bit 31 the transition state (set on release).
struct CefOsEvent {
  CefWindowHandle hwnd = 0;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
  std::uint32_t time = 0;
};
using CefEventHandle = const CefOsEvent*;

struct CefMouseEvent {
  int x = 0;
  int y = 0;
  std::uint32_t modifiers = 0;
};
enum cef_mouse_button_type_t { MBT_LEFT = 0, MBT_MIDDLE, MBT_RIGHT };

class CefRequestContext : public virtual CefBaseRefCounted {};

class CefBrowserHost : public virtual CefBaseRefCounted {
 public:
  // Creates a browser asynchronously: its client's OnAfterCreated reports it on TID_UI.
  // A windowed browser becomes a child of window_info.parent_window (an X11 window); a windowless
  // one paints through the client's render handler. Any thread; false when the engine is not
  // running.
  static bool CreateBrowser(const CefWindowInfo& window_info, CefRefPtr<CefClient> client, const CefString& url,
                            const CefBrowserSettings& settings, CefRefPtr<CefDictionaryValue> extra_info,
                            CefRefPtr<CefRequestContext> request_context);

  virtual CefRefPtr<CefBrowser> GetBrowser() = 0;  // any thread
  // Asks the client's life-span handler (DoClose) unless forced, then closes: OnBeforeClose follows.
  // Any thread.
  virtual void CloseBrowser(bool force_close) = 0;
  virtual bool TryCloseBrowser() = 0;
  virtual void SetFocus(bool focus) = 0;  // any thread
  // The browser's own X11 window (0 for a windowless browser). Any thread.
  virtual CefWindowHandle GetWindowHandle() = 0;
  virtual CefWindowHandle GetOpenerWindowHandle() = 0;  // any thread
  virtual CefRefPtr<CefClient> GetClient() = 0;           // any thread
  virtual CefRefPtr<CefRequestContext> GetRequestContext() = 0;
  virtual double GetZoomLevel() = 0;
  virtual void SetZoomLevel(double zoomLevel) = 0;  // any thread
  // Opens the developer tools in a new top-level window described by window_info. Any thread.
  virtual void ShowDevTools(const CefWindowInfo& window_info, CefRefPtr<CefClient> client,
                            const CefBrowserSettings& settings, const CefPoint& inspect_element_at) = 0;
  virtual void CloseDevTools() = 0;  // any thread
  virtual bool HasDevTools() = 0;
  virtual bool IsWindowRenderingDisabled() = 0;  // any thread
  virtual void WasResized() = 0;                 // any thread
  virtual void WasHidden(bool hidden) = 0;       // any thread
  // A windowless browser paints its view again (OnPaint follows). Any thread.
  virtual void Invalidate(cef_paint_element_type_t type) = 0;
  virtual void SendMouseClickEvent(const CefMouseEvent& event, cef_mouse_button_type_t type, bool mouseUp,
                                   int clickCount) = 0;  // any thread
  // Emulates a device of the given scale factor (true) or returns to the real screen (false).
  // Any thread.
  virtual void SetDeviceEmulation(bool enabled, float scale) = 0;
};

class CefRequest : public virtual CefBaseRefCounted {
 public:
  virtual CefString GetURL() = 0;
  virtual CefString GetMethod() = 0;
  virtual cef_transition_type_t GetTransitionType() = 0;
  virtual bool IsReadOnly() = 0;
};

class CefAuthCallback : public virtual CefBaseRefCounted {
 public:
  // Either may be called once, from any thread.
  virtual void Continue(const CefString& username, const CefString& password) = 0;
  virtual void Cancel() = 0;
};

enum cef_context_menu_type_flags_t {
  CM_TYPEFLAG_NONE = 0,
  CM_TYPEFLAG_PAGE = 1 << 0,
  CM_TYPEFLAG_FRAME = 1 << 1,
  CM_TYPEFLAG_LINK = 1 << 2,
  CM_TYPEFLAG_MEDIA = 1 << 3,
  CM_TYPEFLAG_SELECTION = 1 << 4,
  CM_TYPEFLAG_EDITABLE = 1 << 5,
};

class CefContextMenuParams : public virtual CefBaseRefCounted {
 public:
  virtual int GetXCoord() = 0;
  virtual int GetYCoord() = 0;
  virtual int GetTypeFlags() = 0;  // cef_context_menu_type_flags_t bits
  virtual CefString GetLinkUrl() = 0;
  virtual CefString GetPageUrl() = 0;
  virtual CefString GetSelectionText() = 0;
  virtual bool IsEditable() = 0;
};

// The items of a context menu about to be shown; emptying it shows no menu.
class CefMenuModel : public virtual CefBaseRefCounted {
 public:
  virtual bool Clear() = 0;
  virtual std::size_t GetCount() = 0;
  virtual int GetCommandIdAt(std::size_t index) = 0;
  virtual CefString GetLabelAt(std::size_t index) = 0;
  virtual bool RemoveAt(std::size_t index) = 0;
};
class CefRunContextMenuCallback : public virtual CefBaseRefCounted {};

class CefLifeSpanHandler : public virtual CefBaseRefCounted {
 public:
  // True cancels the popup. client and settings may be changed for the popup, and window_info
  // (position, size, style, parent) describes its window.
  virtual bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& /*target_url*/,
                             const CefString& /*target_frame_name*/, cef_window_open_disposition_t,
                             bool /*user_gesture*/, const CefPopupFeatures&, CefWindowInfo&,
                             CefRefPtr<CefClient>& /*client*/, CefBrowserSettings&,
                             bool* /*no_javascript_access*/) {
    return false;
  }
  virtual void OnAfterCreated(CefRefPtr<CefBrowser>) {}
  // True takes the close over; false lets it go on.
  virtual bool DoClose(CefRefPtr<CefBrowser>) { return false; }
  virtual void OnBeforeClose(CefRefPtr<CefBrowser>) {}
};

class CefDisplayHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnAddressChange(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& /*url*/) {}
  virtual void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& /*title*/) {}
  virtual void OnFaviconURLChange(CefRefPtr<CefBrowser>, const std::vector<CefString>& /*icon_urls*/) {}
  virtual void OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool /*fullscreen*/) {}
  virtual bool OnTooltip(CefRefPtr<CefBrowser>, CefString& /*text*/) { return false; }
  virtual void OnStatusMessage(CefRefPtr<CefBrowser>, const CefString& /*value*/) {}
  virtual bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t /*level*/, const CefString& /*message*/,
                                const CefString& /*source*/, int /*line*/) {
    return false;
  }
  virtual bool OnAutoResize(CefRefPtr<CefBrowser>, const CefSize& /*new_size*/) { return false; }
  virtual void OnLoadingProgressChange(CefRefPtr<CefBrowser>, double /*progress*/) {}
  virtual bool OnCursorChange(CefRefPtr<CefBrowser>, int /*cursor*/) { return false; }
};

class CefResourceRequestHandler : public virtual CefBaseRefCounted {};
class CefCallback : public virtual CefBaseRefCounted {
 public:
  virtual void Continue() = 0;
  virtual void Cancel() = 0;
};

class CefRequestHandler : public virtual CefBaseRefCounted {
 public:
  // True cancels the navigation.
  virtual bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>,
                              bool /*user_gesture*/, bool /*is_redirect*/) {
    return false;
  }
  virtual bool OnOpenURLFromTab(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& /*target_url*/,
                                cef_window_open_disposition_t, bool /*user_gesture*/) {
    return false;
  }
  virtual CefRefPtr<CefResourceRequestHandler> GetResourceRequestHandler() { return nullptr; }
  // True: the callback is answered, now or later; false cancels the request.
  virtual bool GetAuthCredentials(CefRefPtr<CefBrowser>, const CefString& /*origin_url*/, bool /*isProxy*/,
                                  const CefString& /*host*/, int /*port*/, const CefString& /*realm*/,
                                  const CefString& /*scheme*/, CefRefPtr<CefAuthCallback>) {
    return false;
  }
  virtual bool OnQuotaRequest(CefRefPtr<CefBrowser>, const CefString& /*origin_url*/, std::int64_t /*new_size*/,
                              CefRefPtr<CefCallback>) {
    return false;
  }
  virtual bool OnCertificateError(CefRefPtr<CefBrowser>, cef_errorcode_t, const CefString& /*request_url*/,
                                  CefRefPtr<CefCallback>) {
    return false;
  }
  virtual bool OnSelectClientCertificate(CefRefPtr<CefBrowser>, bool /*isProxy*/, const CefString& /*host*/,
                                         int /*port*/) {
    return false;
  }
  virtual void OnRenderViewReady(CefRefPtr<CefBrowser>) {}
  virtual void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t) {}
  virtual void OnDocumentAvailableInMainFrame(CefRefPtr<CefBrowser>) {}
};

class CefContextMenuHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                                   CefRefPtr<CefMenuModel>) {}
  virtual bool RunContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                              CefRefPtr<CefMenuModel>, CefRefPtr<CefRunContextMenuCallback>) {
    return false;
  }
  virtual bool OnContextMenuCommand(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                                    int /*command_id*/, int /*event_flags*/) {
    return false;
  }
  virtual void OnContextMenuDismissed(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>) {}
};

class CefLoadHandler : public virtual CefBaseRefCounted {
 public:
  virtual void OnLoadingStateChange(CefRefPtr<CefBrowser>, bool /*isLoading*/, bool /*canGoBack*/,
                                    bool /*canGoForward*/) {}
  virtual void OnLoadStart(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_transition_type_t) {}
  virtual void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int /*httpStatusCode*/) {}
  virtual void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t /*errorCode*/,
                           const CefString& /*errorText*/, const CefString& /*failedUrl*/) {}
};

class CefKeyboardHandler : public virtual CefBaseRefCounted {
 public:
  // True consumes the key: the page never sees it. *is_keyboard_shortcut arrives true for a press
  // that the platform's key bindings give to a browser command (reload, back, find, ...); the
  // handler may change it, and a shortcut taken in OnKeyEvent does not reach the page.
  virtual bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle /*os_event*/,
                             bool* /*is_keyboard_shortcut*/) {
    return false;
  }
  // Called for every key OnPreKeyEvent left, before the page sees it: Qt WebEngine hands keys the
  // page left to the view's parent widget, which an embedded view lacks. True takes a keyboard
  // shortcut from the page; any other key reaches it still.
  virtual bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle /*os_event*/) { return false; }
};

struct CefScreenInfo {
  float device_scale_factor = 1;
  int depth = 24;
  CefRect rect;
  CefRect available_rect;
};
enum cef_drag_operations_mask_t { DRAG_OPERATION_NONE = 0 };
enum cef_text_input_mode_t { CEF_TEXT_INPUT_MODE_DEFAULT = 0 };

class CefRenderHandler : public virtual CefBaseRefCounted {
 public:
  using RectList = std::vector<CefRect>;
  virtual bool GetRootScreenRect(CefRefPtr<CefBrowser>, CefRect& /*rect*/) { return false; }
  // The view's size in pixels; asked before painting.
  virtual void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) = 0;
  virtual bool GetScreenPoint(CefRefPtr<CefBrowser>, int /*viewX*/, int /*viewY*/, int& /*screenX*/,
                              int& /*screenY*/) {
    return false;
  }
  virtual bool GetScreenInfo(CefRefPtr<CefBrowser>, CefScreenInfo&) { return false; }
  virtual void OnPopupShow(CefRefPtr<CefBrowser>, bool /*show*/) {}
  virtual void OnPopupSize(CefRefPtr<CefBrowser>, const CefRect&) {}
  // buffer holds width * height 32-bit BGRA pixels, rows top to bottom.
  virtual void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList& dirtyRects,
                       const void* buffer, int width, int height) = 0;
  virtual void OnAcceleratedPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&,
                                  void* /*shared_handle*/) {}
  virtual bool StartDragging(CefRefPtr<CefBrowser>, int /*allowed_ops*/, int /*x*/, int /*y*/) { return false; }
  virtual void UpdateDragCursor(CefRefPtr<CefBrowser>, int /*operation*/) {}
  virtual void OnScrollOffsetChanged(CefRefPtr<CefBrowser>, double /*x*/, double /*y*/) {}
  virtual void OnImeCompositionRangeChanged(CefRefPtr<CefBrowser>, int /*from*/, int /*to*/,
                                            const RectList& /*character_bounds*/) {}
  virtual void OnTextSelectionChanged(CefRefPtr<CefBrowser>, const CefString& /*text*/, int /*from*/,
                                      int /*to*/) {}
  virtual void OnVirtualKeyboardRequested(CefRefPtr<CefBrowser>, cef_text_input_mode_t) {}
};

class CefAudioHandler : public virtual CefBaseRefCounted {};
class CefDialogHandler : public virtual CefBaseRefCounted {};
class CefDownloadHandler : public virtual CefBaseRefCounted {};
class CefDragHandler : public virtual CefBaseRefCounted {};
class CefFindHandler : public virtual CefBaseRefCounted {};
class CefFocusHandler : public virtual CefBaseRefCounted {};
class CefFrameHandler : public virtual CefBaseRefCounted {};
class CefJSDialogHandler : public virtual CefBaseRefCounted {};
class CefPrintHandler : public virtual CefBaseRefCounted {};

// A browser's client: the handlers it offers (null: the engine's default behaviour).
class CefClient : public virtual CefBaseRefCounted {
 public:
  virtual CefRefPtr<CefAudioHandler> GetAudioHandler() { return nullptr; }
  virtual CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() { return nullptr; }
  virtual CefRefPtr<CefDialogHandler> GetDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefDisplayHandler> GetDisplayHandler() { return nullptr; }
  virtual CefRefPtr<CefDownloadHandler> GetDownloadHandler() { return nullptr; }
  virtual CefRefPtr<CefDragHandler> GetDragHandler() { return nullptr; }
  virtual CefRefPtr<CefFindHandler> GetFindHandler() { return nullptr; }
  virtual CefRefPtr<CefFocusHandler> GetFocusHandler() { return nullptr; }
  virtual CefRefPtr<CefFrameHandler> GetFrameHandler() { return nullptr; }
  virtual CefRefPtr<CefJSDialogHandler> GetJSDialogHandler() { return nullptr; }
  virtual CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() { return nullptr; }
  virtual CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() { return nullptr; }
  virtual CefRefPtr<CefLoadHandler> GetLoadHandler() { return nullptr; }
  virtual CefRefPtr<CefPrintHandler> GetPrintHandler() { return nullptr; }
  virtual CefRefPtr<CefRenderHandler> GetRenderHandler() { return nullptr; }
  virtual CefRefPtr<CefRequestHandler> GetRequestHandler() { return nullptr; }
  // A message from the frame's page-side script.
  virtual bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                        CefRefPtr<CefProcessMessage>) {
    return false;
  }
};
