#pragma once
// A hosted page's application shell: navigation and its events, binders, developer tools, popups,
// link decisions, keys and visibility of one browser window.
//
// The four URL signals answer with the last slot's answer, or nothing when no slot is connected:
// main-frame link navigation (true cancels; no answer cancels too), popup requested (true
// cancels), open URL (answer unused) and popup link navigation (true cancels). Each slot is told
// whether a click or key of the user is behind the URL: the engine's word for the navigation, for a
// window.open (it lends one gesture to one call), and for a popup's navigations before its first
// page loaded, the word for its window.open.
//
// Threads: slots and callbacks run on the engine's UI thread; the operations may be called from
// any thread.

#include <functional>
#include <memory>
#include <string>

#include "cef/engine/cef_browser.h"
#include "cefsetup/rpc/javascript_binder_factory.h"
#include "cefsetup/browserwindow/browser_navigation_events.h"
#include "cefsetup/shell/dev_tools_host.h"
#include "cefsetup/shell/keyboard_events_handler.h"
#include "platform/message_loop.h"
#include "signals/connection.h"

namespace cefsetup::shell {

using UrlSlot = std::function<bool(const std::u16string& url, bool userGesture)>;

class IJsApplicationShell : public browserwindow::IBrowserNavigationEvents, public rpc::IJavascriptBinderFactory, public IDevToolsHost {
 public:
  virtual bool InterceptContextMenu(const std::function<bool(CefRefPtr<CefContextMenuParams>)>& filter) = 0;
  virtual void SetWindowVisible(bool visible) = 0;
  // Closes the top-most popup; the callback gets its close result. Nothing without popups.
  virtual void ClosePopup(std::function<void(bool)> callback) = 0;
  // The callback gets the top-most popup's close result when it closes, on TID_UI; false without
  // popups. Any thread.
  virtual void DoOnClosePopup(std::function<void(bool)> callback) = 0;
  // The top-most popup's browser window, else the own browser's; null without a browser.
  virtual HWND GetTopMostWindow() = 0;
  // The top-level window that owns a popup opened now.
  virtual HWND GetPopupParentWindow() = 0;
  virtual signals::connection ConnectMainFrameLinkNavigation(UrlSlot slot) = 0;
  virtual signals::connection ConnectPopupRequested(UrlSlot slot) = 0;
  virtual signals::connection ConnectOpenUrl(UrlSlot slot) = 0;
  virtual signals::connection ConnectPopupLinkNavigation(UrlSlot slot) = 0;
  virtual void SetKeyboardEventsHandler(std::unique_ptr<IKeyboardEventsHandler> handler) = 0;
  virtual void CallWithBrowserAsync(std::function<void(CefRefPtr<CefBrowser>)> fn) = 0;
};

}  // namespace cefsetup::shell
