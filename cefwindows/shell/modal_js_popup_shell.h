#pragma once
// A popup browser as a modal dialog of the window below it: the parent is disabled while the popup
// lives, the popup is an owned window with a dialog frame, centred over the parent, of a fixed
// size when the script asked for one, hidden until its page first loads. Closing re-enables the
// parent, raises and focuses it and reports true; destroying the shell alone does not.
//
// Sizes the script asks for are in 96-DPI units: the popup's inside is scaled by its monitor's
// DPI, its position (centred by the unscaled size) is not.
//
// Thread: the engine's UI thread.

#include <memory>

#include <QImage>

#include "cefsetup/shell/abstract_js_popup_shell.h"
#include "platform/types.h"

namespace cefwindows::shell {

class ModalJsPopupShell final : public cefsetup::shell::AbstractJsPopupShell {
 public:
  // Null icons leave the popup without icons of its own.
  ModalJsPopupShell(QImage bigIcon, QImage smallIcon);

  void BeforePopupOpen(CefWindowInfo& windowInfo, HWND parent, const std::u16string& url) override;
  void OnPopupCreated(HWND popup) override;
  void OnPopupClosed() override;
  void OnPopupLoaded() override;

 private:
  const QImage bigIcon_;
  const QImage smallIcon_;
  RECT requested_{};  // screen coordinates; the size in 96-DPI units
  HWND parent_ = nullptr;
  HWND popup_ = nullptr;
};

// Allows a popup only over an enabled window, with a requested size, and while no other popup is
// between request and creation: a window already under a modal popup gets no second one.
class ModalJsPopupShellFactory final : public cefsetup::shell::IJsPopupShellFactory {
 public:
  ModalJsPopupShellFactory(QImage bigIcon = {}, QImage smallIcon = {});

  bool CanOpenPopup(const cefsetup::shell::PopupRequest& request) override;
  std::shared_ptr<cefsetup::shell::IJsPopupShell> CreatePopupShell() override;

 private:
  const QImage bigIcon_;
  const QImage smallIcon_;
};

}  // namespace cefwindows::shell
