#pragma once
// One popup browser's life as the application shell drives it, and the factory that decides whether a
// popup may open. Everything here runs on the engine's UI thread.

#include <functional>
#include <memory>
#include <string>

#include "cef/engine/cef_browser.h"
#include "platform/message_loop.h"
#include "signals/connection.h"

namespace cefsetup::shell {

class IJsPopupShell {
 public:
  virtual ~IJsPopupShell() = default;
  // Before the engine creates the popup: may change the window info (style, owner, position, size).
  virtual void BeforePopupOpen(CefWindowInfo& windowInfo, HWND parent, const std::u16string& url) = 0;
  virtual void OnPopupCreated(HWND popup) = 0;
  virtual void OnPopupClosed() = 0;
  // Each load end or load error of the popup's page.
  virtual void OnPopupLoaded() = 0;
  virtual std::u16string GetPopupUrl() = 0;
  virtual signals::connection DoOnClose(std::function<void(bool closeResult)> callback) = 0;
  virtual signals::connection DoOnParentActivate(std::function<void(bool flash)> callback) = 0;
};

struct PopupRequest {
  HWND parent = nullptr;
  bool hasSize = false;
  bool popupPending = false;  // a popup of the view is on its way or open
};

class IJsPopupShellFactory {
 public:
  virtual ~IJsPopupShellFactory() = default;
  virtual bool CanOpenPopup(const PopupRequest& request) = 0;
  virtual std::shared_ptr<IJsPopupShell> CreatePopupShell() = 0;
};

}  // namespace cefsetup::shell
