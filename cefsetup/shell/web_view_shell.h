#pragma once
// What a web view needs of its page shell: navigation and its events, the binder factory, placement,
// keys, context menus, navigation-starting decisions, developer tools, and the browser window
// itself (opened and closed).

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "cef/engine/cef_browser.h"
#include "cef/libcef_client/browser/main_context.h"
#include "cefsetup/rpc/javascript_binder_factory.h"
#include "cefsetup/browserwindow/browser_navigation_events.h"
#include "cefsetup/shell/keyboard_events_handler.h"
#include "libwebview/api/controller/control_flow.h"
#include "platform/message_loop.h"

namespace cefsetup::shell {

class IWebViewShell : public browserwindow::IBrowserNavigationEvents, public rpc::IJavascriptBinderFactory {
 public:
  virtual void SetWindowVisible(bool visible) = 0;
  virtual void SetBounds(const CefRect& bounds) = 0;
  virtual void SetKeyboardEventsHandler(std::unique_ptr<IKeyboardEventsHandler> handler) = 0;
  // The filter is asked once per context menu; true empties the menu. False when there is no browser window.
  virtual bool InterceptContextMenu(const std::function<bool(CefRefPtr<CefContextMenuParams>)>& filter) = 0;
  // Asked for each navigation of the own browser; a non-zero answer cancels it.
  virtual void SetNavigationStartingHandler(
      std::function<libwebview::api::controller::ControlFlow(bool isMainFrame, std::u16string_view url)> handler) = 0;
  virtual void ShowDevTools() = 0;
  // Force-closes the own browser on the UI thread; the browser-destroyed event follows. Nothing
  // when there is no browser. Any thread.
  virtual void CloseBrowser() = 0;
  virtual void CreateBrowserWindowImpl(cefclient::browser::IMainContext& mainContext, const CefRect& bounds,
                                       HWND parent, const std::optional<CefBrowserSettings>& settings,
                                       const CefString& url) = 0;
};

}  // namespace cefsetup::shell
