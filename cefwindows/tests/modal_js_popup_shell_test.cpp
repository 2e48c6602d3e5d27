// What the modal popup shell asks of the popup's window before the engine makes it, over a
// foreign X11 owner window.
#include "cefwindows/shell/modal_js_popup_shell.h"

#include <gtest/gtest.h>

#include "cef/engine/tests/support/scoped_ui_thread.h"
#include "platform/gui/testing/x11_test_display.h"
#include "platform/gui/window_enable.h"

namespace cefwindows::shell {
namespace {

constexpr int kUnset = CW_USEDEFAULT;
constexpr std::uint32_t kSizing = WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

TEST(ModalJsPopupShellTest, CentresAnUnplacedPopupByItsAskedSizeAndFixesASizedOne) {
  cefengine::testing::ScopedUiThread ui;
  platform::gui::testing::TestDisplay display;
  const HWND owner = platform::gui::testing::Handle(display.CreateWindow(0, 100, 50, 640, 480));
  struct Case {
    int x, y, width, height;  // asked for
    int placedX, placedY;
    bool fixed;
  };
  const Case cases[] = {
      {kUnset, kUnset, 400, 300, 100 + 120, 50 + 90, true},
      {10, kUnset, 400, 300, 10, 50 + 90, true},
      {kUnset, kUnset, 400, kUnset, 100 + 120, kUnset, false},
      {kUnset, kUnset, 0, 300, kUnset, 50 + 90, true},  // a zero width is asked for, but nothing to centre
      {kUnset, kUnset, 1000, 300, 100 - 180, 50 + 90, true},  // wider than the owner: starts left of it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << "," << c.y << " " << c.width << "x" << c.height);
    ASSERT_TRUE(IsWindowEnabled(owner));
    CefWindowInfo info;
    info.SetAsPopup(0, "");
    info.x = c.x;
    info.y = c.y;
    info.width = c.width;
    info.height = c.height;
    {
      ModalJsPopupShell shell({}, {});
      shell.BeforePopupOpen(info, owner, u"http://127.0.0.1/");
      EXPECT_EQ(info.x, c.placedX);
      EXPECT_EQ(info.y, c.placedY);
      EXPECT_EQ(info.style & kSizing, c.fixed ? 0u : kSizing);
      EXPECT_EQ(info.style & WS_VISIBLE, 0u);
      EXPECT_EQ(info.ex_style & WS_EX_DLGMODALFRAME, WS_EX_DLGMODALFRAME);
      EXPECT_EQ(info.parent_window, reinterpret_cast<std::uintptr_t>(owner));
      EXPECT_FALSE(IsWindowEnabled(owner));
    }
    EXPECT_FALSE(IsWindowEnabled(owner)) << "destroying the shell leaves its owner to OnPopupClosed";
    EnableWindow(owner, TRUE);
  }
}

}  // namespace
}  // namespace cefwindows::shell
