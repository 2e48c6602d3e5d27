/*
 * Checks that disabling a window really stops mouse clicks, using real clicks made through the X
 * server. Three kinds of window are covered: plain X windows of another connection, a Qt window
 * that is not a widget, and a widget of this process. EnableWindow returns whether the window was
 * disabled before, so the expected results follow from the order of the calls.
 */
#include "platform/gui/window_enable.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QRasterWindow>
#include <QWidget>

#include "platform/gui/testing/x11_test_display.h"

namespace platform::gui {
namespace {

using namespace std::chrono_literals;
using testing::Handle;
using testing::TestDisplay;

TEST(WindowEnableTest, ADisabledWindowOfAnotherProgramRefusesClicks) {
  TestDisplay display;
  // Both windows select button presses themselves, so a click on the child goes to the child and
  // shows whether disabling the parent covers it.
  const xcb_window_t top = display.CreateWindow(0, 200, 200, 200, 150, 0, XCB_EVENT_MASK_BUTTON_PRESS);
  const xcb_window_t child = display.CreateWindow(top, 50, 50, 40, 40, 0, XCB_EVENT_MASK_BUTTON_PRESS);
  display.Map(child);
  display.Map(top);
  struct Spot {
    const char* what;
    int x, y;
  };
  // The window spans 200 to 399 across and 200 to 349 down, and its child 250 to 289 both ways. So
  // (350, 330) hits the window alone and (270, 270) hits the child.
  const Spot spots[] = {{"the window", 350, 330}, {"its child", 270, 270}};
  // A press that arrives is taken off the queue, so it cannot count for the next click. When none
  // is expected, the full 500 ms pass.
  const auto clicked = [&](const Spot& spot) {
    testing::ClickAt(spot.x, spot.y);
    return display.WaitForEvent(XCB_BUTTON_PRESS, 500ms).has_value();
  };

  EXPECT_TRUE(IsWindowEnabled(Handle(top)));
  for (const Spot& spot : spots) EXPECT_TRUE(clicked(spot)) << spot.what << ": clicks arrive while enabled";

  EXPECT_FALSE(EnableWindow(Handle(top), FALSE));
  EXPECT_FALSE(IsWindowEnabled(Handle(top)));
  EXPECT_TRUE(IsWindowEnabled(Handle(child))) << "as on Windows, a child keeps its own state";
  for (const Spot& spot : spots) EXPECT_FALSE(clicked(spot)) << spot.what << ": a disabled window gets no clicks";
  EXPECT_TRUE(EnableWindow(Handle(top), FALSE)) << "disabling twice changes nothing";

  EXPECT_TRUE(EnableWindow(Handle(top), TRUE));
  EXPECT_TRUE(IsWindowEnabled(Handle(top)));
  for (const Spot& spot : spots) EXPECT_TRUE(clicked(spot)) << spot.what << ": clicks arrive again";
  EXPECT_FALSE(EnableWindow(Handle(top), TRUE));

  EXPECT_FALSE(EnableWindow(Handle(top), FALSE));
  display.Destroy(top);
  EXPECT_FALSE(IsWindowEnabled(Handle(top))) << "a window that is gone";
  EXPECT_FALSE(EnableWindow(Handle(top), TRUE));
}

// Qt reads the mouse through XInput 2, which a window's core event selection does not show.
class ClickCounter : public QRasterWindow {
 public:
  int presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST(WindowEnableTest, ADisabledQtWindowOfAnotherProgramRefusesClicks) {
  ClickCounter window;  // not a widget: the layer sees another program's window
  window.setGeometry(700, 200, 200, 150);
  window.show();
  // Showing is asynchronous: up to 200 rounds of 10 ms give the window about two seconds to
  // appear, since a click before that would miss it.
  for (int i = 0; i < 200 && !window.isExposed(); ++i) testing::ServeQt(10ms);
  ASSERT_TRUE(window.isExposed());
  const HWND hwnd = Handle(static_cast<xcb_window_t>(window.winId()));
  // The point is the middle of the window. Counting the presses, rather than noting that one came,
  // also catches a click delivered twice.
  const auto clicks = [&] {
    window.presses = 0;
    testing::ClickAt(800, 275);
    testing::ServeQt(500ms);
    return window.presses;
  };

  EXPECT_EQ(clicks(), 1);
  EnableWindow(hwnd, FALSE);
  EXPECT_EQ(clicks(), 0);
  EnableWindow(hwnd, TRUE);
  EXPECT_EQ(clicks(), 1);
}

TEST(WindowEnableTest, OwnWidgetsAreDisabledThroughQtFromAnyThread) {
  QWidget widget;
  widget.resize(100, 100);
  // winId makes Qt create the native window, so the widget has a handle although it is never
  // shown.
  const HWND hwnd = Handle(static_cast<xcb_window_t>(widget.winId()));
  // Both start as the opposite of what is expected, so a call that did nothing would fail the
  // checks.
  BOOL wasDisabled = TRUE;
  BOOL enabled = TRUE;
  testing::RunOnOtherThread([&] {
    wasDisabled = EnableWindow(hwnd, FALSE);
    enabled = IsWindowEnabled(hwnd);
  });
  EXPECT_FALSE(wasDisabled);
  EXPECT_FALSE(enabled);
  EXPECT_FALSE(widget.isEnabled());
  testing::RunOnOtherThread([&] { wasDisabled = EnableWindow(hwnd, TRUE); });
  EXPECT_TRUE(wasDisabled);
  EXPECT_TRUE(widget.isEnabled());
  EXPECT_TRUE(IsWindowEnabled(hwnd));
}

}  // namespace
}  // namespace platform::gui
