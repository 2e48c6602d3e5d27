/*
 * Shows a script popup as a modal window over its owner. BeforePopupOpen disables the owner and
 * records the requested rectangle, OnPopupCreated scales its size to the monitor, OnPopupLoaded
 * makes the popup visible, and OnPopupClosed gives the owner back. The calls must come in that
 * order, since the later ones use the window handles and rectangle kept by the earlier ones.
 */
#include "cefwindows/shell/modal_js_popup_shell.h"

#include <utility>

#include "cef/engine/cef_helpers.h"
#include "cef/engine/native_window.h"
#include "platform/gui/monitor.h"
#include "platform/gui/system_dpi_functions.h"
#include "platform/gui/window_activation.h"
#include "platform/gui/window_enable.h"
#include "platform/gui/window_geometry.h"
#include "platform/gui/window_icon.h"
#include "platform/gui/window_visibility.h"
#include "platform/mul_div.h"

namespace cefwindows::shell {
namespace {

constexpr std::uint32_t kSizingStyles = WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
// What a screen has when no monitor answers: the 96 DPI the requested sizes are given in.
constexpr UINT kDefaultDpi = 96;

// The requested rectangle's edges as 32-bit sums and differences wrap, so an unset coordinate or
// size (CW_USEDEFAULT, the lowest int) cannot overflow them.
LONG Offset(LONG from, int by) {
  return static_cast<LONG>(static_cast<std::uint32_t>(from) + static_cast<std::uint32_t>(by));
}
// Undoes Offset even after a wrap: Offset(100, 800) is 900, and Extent(100, 900) is 800 again.
int Extent(LONG from, LONG to) {
  return static_cast<int>(static_cast<std::uint32_t>(to) - static_cast<std::uint32_t>(from));
}

CefWindowHandle WindowHandle(HWND hwnd) { return static_cast<CefWindowHandle>(reinterpret_cast<std::uintptr_t>(hwnd)); }

}  // namespace

ModalJsPopupShell::ModalJsPopupShell(QImage bigIcon, QImage smallIcon)
    : bigIcon_(std::move(bigIcon)), smallIcon_(std::move(smallIcon)) {}

void ModalJsPopupShell::BeforePopupOpen(CefWindowInfo& windowInfo, HWND parent, const std::u16string& url) {
  CEF_REQUIRE_UI_THREAD();
  parent_ = parent;
  EnableWindow(parent, FALSE);
  SetPopupUrl(url);
  // Keeps the popup from appearing before it has its icons, size and content; OnPopupLoaded shows
  // it.
  windowInfo.style &= ~WS_VISIBLE;
  // The engine frames a window once, when it makes it, and an owner disabled by then makes the
  // popup its modal transient.
  windowInfo.ex_style |= WS_EX_DLGMODALFRAME;
  windowInfo.parent_window = WindowHandle(parent);
  if (windowInfo.x == CW_USEDEFAULT || windowInfo.y == CW_USEDEFAULT) {
    RECT owner{};
    GetWindowRect(parent, &owner);
    // Centres each axis on its own: an owner from 100 to 1100 and a width of 400 give 100 + (700 -
    // 100) / 2 = 400. Without a usable size the coordinate stays CW_USEDEFAULT.
    if (windowInfo.x == CW_USEDEFAULT && windowInfo.width != CW_USEDEFAULT && windowInfo.width > 0)
      windowInfo.x = owner.left + ((owner.right - windowInfo.width) - owner.left) / 2;
    if (windowInfo.y == CW_USEDEFAULT && windowInfo.height != CW_USEDEFAULT && windowInfo.height > 0)
      windowInfo.y = owner.top + ((owner.bottom - windowInfo.height) - owner.top) / 2;
  }
  // Only a popup with both sizes given becomes fixed; with either one unset the user can still
  // resize it.
  if (windowInfo.width != CW_USEDEFAULT && windowInfo.height != CW_USEDEFAULT) windowInfo.style &= ~kSizingStyles;
  requested_ = {windowInfo.x, windowInfo.y, Offset(windowInfo.x, windowInfo.width),
                Offset(windowInfo.y, windowInfo.height)};
}

void ModalJsPopupShell::OnPopupCreated(HWND popup) {
  CEF_REQUIRE_UI_THREAD();
  popup_ = popup;
  ShowWindow(popup, SW_HIDE);
  platform::gui::SetWindowIcons(popup, bigIcon_, smallIcon_);

  UINT dpiX = 0;
  UINT dpiY = 0;
  const HMONITOR monitor = MonitorFromWindow(popup, MONITOR_DEFAULTTONEAREST);
  if (FAILED(platform::gui::SystemDpiFunctions().GetDpiForMonitor(monitor, platform::gui::MDT_EFFECTIVE_DPI, &dpiX,
                                                                  &dpiY)) ||
      dpiY == 0) {
    dpiX = dpiY = kDefaultDpi;
  }
  // At 144 DPI a requested width of 800 becomes 1200. The position is passed on unscaled.
  const int width = MulDiv(Extent(requested_.left, requested_.right), static_cast<int>(dpiX), 96);
  const int height = MulDiv(Extent(requested_.top, requested_.bottom), static_cast<int>(dpiY), 96);
  // The engine sizes a browser window's inside; the window manager adds its frame around it.
  cefengine::SetWindowPos(WindowHandle(popup), 0, requested_.left, requested_.top, width, height,
                          cefengine::SWP_NOZORDER);
}

void ModalJsPopupShell::OnPopupLoaded() {
  CEF_REQUIRE_UI_THREAD();
  ShowWindow(popup_, SW_SHOW);
}

void ModalJsPopupShell::OnPopupClosed() {
  CEF_REQUIRE_UI_THREAD();
  // The owner must be enabled first, because a disabled window cannot take the focus. Closed is
  // raised last, so its listeners find the owner usable again.
  EnableWindow(parent_, TRUE);
  SetForegroundWindow(parent_);
  SetFocus(parent_);
  RaiseClosed(true);
}

ModalJsPopupShellFactory::ModalJsPopupShellFactory(QImage bigIcon, QImage smallIcon)
    : bigIcon_(std::move(bigIcon)), smallIcon_(std::move(smallIcon)) {}

bool ModalJsPopupShellFactory::CanOpenPopup(const cefsetup::shell::PopupRequest& request) {
  CEF_REQUIRE_UI_THREAD();
  // An open popup keeps its owner disabled, so a second one over the same owner is refused until
  // OnPopupClosed.
  return IsWindowEnabled(request.parent) && request.hasSize && !request.popupPending;
}

std::shared_ptr<cefsetup::shell::IJsPopupShell> ModalJsPopupShellFactory::CreatePopupShell() {
  CEF_REQUIRE_UI_THREAD();
  return std::make_shared<ModalJsPopupShell>(bigIcon_, smallIcon_);
}

}  // namespace cefwindows::shell
