/*
 * Checks ShowWindow and IsWindowVisible on both of their paths. Plain X windows made through the
 * test display go the server way, in a table of steps, and a QWidget goes the Qt way, called from
 * Qt's thread and from another one. After a call, the tests compare the returned earlier state
 * with the map state the server reports.
 */
#include "platform/gui/window_visibility.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "platform/gui/testing/x11_test_display.h"

namespace platform::gui {
namespace {

using testing::Handle;
using testing::TestDisplay;

TEST(WindowVisibilityTest, ShowsAndHidesAnotherProgramsWindows) {
  TestDisplay display;
  const xcb_window_t top = display.CreateWindow(0, 0, 0, 100, 100);
  const xcb_window_t child = display.CreateWindow(top, 0, 0, 10, 10);

  struct Step {
    xcb_window_t window;
    int command;
    BOOL wasVisible;
    std::uint8_t mapState;  // afterwards, as another client sees it
  };
  // The order matters, because each step starts from the state the earlier ones left. The child is
  // mapped first under an unmapped parent, so it is unviewable; mapping the parent makes it
  // viewable, and hiding it later therefore reports TRUE.
  const Step steps[] = {
      {child, SW_SHOW, FALSE, XCB_MAP_STATE_UNVIEWABLE},  // shown, but its parent is not
      {top, SW_SHOWNORMAL, FALSE, XCB_MAP_STATE_VIEWABLE},
      {top, SW_SHOW, TRUE, XCB_MAP_STATE_VIEWABLE},
      {child, SW_HIDE, TRUE, XCB_MAP_STATE_UNMAPPED},
      {top, SW_HIDE, TRUE, XCB_MAP_STATE_UNMAPPED},
      {top, 3 /* SW_MAXIMIZE is not offered */, FALSE, XCB_MAP_STATE_UNMAPPED},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.window << " command " << s.command);
    EXPECT_EQ(ShowWindow(Handle(s.window), s.command), s.wasVisible);
    EXPECT_EQ(display.MapState(s.window), s.mapState);
    // Unviewable counts as visible here: the window itself is mapped, though its parent is not.
    EXPECT_EQ(IsWindowVisible(Handle(s.window)), s.mapState != XCB_MAP_STATE_UNMAPPED);
  }
  display.Destroy(top);
  EXPECT_FALSE(ShowWindow(Handle(top), SW_SHOW));
  EXPECT_FALSE(IsWindowVisible(Handle(top)));
}

TEST(WindowVisibilityTest, ShowsOwnWidgetsThroughQtFromAnyThread) {
  TestDisplay display;
  QWidget widget;
  widget.resize(120, 80);
  const auto window = static_cast<xcb_window_t>(widget.winId());

  // Starts as TRUE so that the FALSE expected below can only come from the call.
  BOOL wasVisible = TRUE;
  testing::RunOnOtherThread([&] { wasVisible = ShowWindow(Handle(window), SW_SHOWNORMAL); });
  EXPECT_FALSE(wasVisible);
  EXPECT_TRUE(widget.isVisible()) << "Qt knows, so it paints the widget";
  EXPECT_EQ(display.MapState(window), XCB_MAP_STATE_VIEWABLE);

  widget.hide();  // Qt's request may still wait in its connection
  EXPECT_FALSE(IsWindowVisible(Handle(window))) << "the layer sees what Qt just did";

  widget.show();
  EXPECT_TRUE(ShowWindow(Handle(window), SW_HIDE)) << "on Qt's own thread";
  EXPECT_EQ(display.MapState(window), XCB_MAP_STATE_UNMAPPED) << "done on the server when the call returns";

  testing::RunOnOtherThread([&] { wasVisible = ShowWindow(Handle(window), SW_SHOW); });
  EXPECT_FALSE(wasVisible);
  // The widget was shown just before from the other thread, so TRUE here proves that the earlier
  // call took effect.
  testing::RunOnOtherThread([&] { wasVisible = ShowWindow(Handle(window), SW_HIDE); });
  EXPECT_TRUE(wasVisible);
  EXPECT_TRUE(widget.isHidden());
  EXPECT_EQ(display.MapState(window), XCB_MAP_STATE_UNMAPPED);
}

}  // namespace
}  // namespace platform::gui
