/*
 * Checks activation, focus, raising and flashing against what the X server itself reports over a
 * separate connection. The first test relies on no window manager running, so the calls must
 * change focus and stacking themselves. The second plays the manager and inspects the message it
 * receives instead. The third compares the raw WM_HINTS numbers after each flash.
 */
#include "platform/gui/window_activation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/gui/testing/x11_test_display.h"

namespace platform::gui {
namespace {

using namespace std::chrono_literals;
using testing::Handle;
using testing::TestDisplay;

// Stacking lists bottom to top, so the later position is the higher window. Both must be children
// of the root: one that is not found yields the end position and would count as topmost.
bool Above(TestDisplay& display, xcb_window_t upper, xcb_window_t lower) {
  const auto order = display.Stacking();
  return std::find(order.begin(), order.end(), upper) > std::find(order.begin(), order.end(), lower);
}

TEST(WindowActivationTest, WithoutAWindowManagerActivatesRaisesAndFocusesItself) {
  TestDisplay display;
  const xcb_window_t a = display.CreateWindow(0, 0, 0, 100, 100);
  const xcb_window_t b = display.CreateWindow(0, 50, 50, 100, 100);
  const xcb_window_t bChild = display.CreateWindow(b, 0, 0, 10, 10);
  const xcb_window_t hidden = display.CreateWindow(0, 0, 0, 10, 10);
  // The child is mapped before its parent and becomes viewable once b is shown; X gives the focus
  // only to viewable windows.
  display.Map(bChild);
  display.Map(a);
  display.Map(b);
  // New windows go on top of their siblings, so b starts above a and the raise below is a real
  // change.
  ASSERT_TRUE(Above(display, b, a));

  EXPECT_TRUE(SetForegroundWindow(Handle(a)));
  EXPECT_EQ(display.Focus(), a);
  EXPECT_TRUE(Above(display, a, b));

  EXPECT_EQ(SetActiveWindow(Handle(bChild)), Handle(a)) << "the top-level window that had the focus";
  EXPECT_EQ(display.Focus(), b) << "a child activates its top-level window";
  EXPECT_TRUE(Above(display, b, a));

  // Unlike activation, SetFocus gives the focus to the child itself, and it returns the window
  // that had it before, here b.
  EXPECT_EQ(SetFocus(Handle(bChild)), Handle(b));
  EXPECT_EQ(GetFocus(), Handle(bChild));
  EXPECT_EQ(display.Focus(), bChild);

  EXPECT_TRUE(BringWindowToTop(Handle(a)));
  EXPECT_TRUE(Above(display, a, b));
  EXPECT_EQ(display.Focus(), bChild) << "raising leaves the focus";

  EXPECT_EQ(SetFocus(Handle(hidden)), nullptr) << "a window that is not shown cannot take the focus";
  EXPECT_FALSE(SetForegroundWindow(Handle(hidden)));
  EXPECT_EQ(display.Focus(), bChild);
  // The same handle is tried again once its window is gone, which is a different failure from
  // being unmapped.
  display.Destroy(hidden);
  EXPECT_FALSE(SetForegroundWindow(Handle(hidden)));
  EXPECT_FALSE(BringWindowToTop(Handle(hidden)));
}

TEST(WindowActivationTest, AWindowManagerIsAskedToActivate) {
  TestDisplay display;
  // The test plays a window manager that announces _NET_ACTIVE_WINDOW and takes requests sent
  // to the root.
  const std::uint32_t redirect = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT;
  // The server lets only one client select this mask on the root, so an error here means a manager
  // is already running. The checked request returns that error to the caller instead of putting it
  // in the event queue.
  xcb_generic_error_t* error =
      xcb_request_check(display.connection(), xcb_change_window_attributes_checked(
                                                   display.connection(), display.root(), XCB_CW_EVENT_MASK, &redirect));
  const bool redirected = error == nullptr;
  std::free(error);
  ASSERT_TRUE(redirected) << "another window manager runs";
  // By the window manager convention, the root names a check window that in turn names itself,
  // which tells a live manager from a leftover property. It sits off screen and is not mapped.
  const xcb_window_t check = display.CreateWindow(0, -10, -10, 1, 1);
  display.SetCardinals(check, "_NET_SUPPORTING_WM_CHECK", "WINDOW", {check});
  display.SetCardinals(display.root(), "_NET_SUPPORTING_WM_CHECK", "WINDOW", {check});
  display.SetCardinals(display.root(), "_NET_SUPPORTED", "ATOM", {display.Atom("_NET_ACTIVE_WINDOW")});
  const xcb_window_t window = display.CreateWindow(0, 0, 0, 100, 100);
  const xcb_window_t child = display.CreateWindow(window, 0, 0, 10, 10);

  EXPECT_TRUE(SetForegroundWindow(Handle(child)));
  const auto event = display.WaitForEvent(XCB_CLIENT_MESSAGE, 2s);
  // The root outlives this connection, so its properties are removed before the first assertion
  // that can leave the test. Otherwise later tests would see a manager that is not there.
  display.DeleteProperty(display.root(), "_NET_SUPPORTING_WM_CHECK");
  display.DeleteProperty(display.root(), "_NET_SUPPORTED");
  ASSERT_TRUE(event.has_value());
  xcb_client_message_event_t message;
  std::memcpy(&message, event->data(), sizeof message);
  EXPECT_EQ(message.type, display.Atom("_NET_ACTIVE_WINDOW"));
  EXPECT_EQ(message.window, window) << "the top-level window";
  EXPECT_EQ(message.data.data32[0], 2u) << "as a direct user action";
}

// Urgency is bit 0x100 of the flags, the first of nine numbers: 0x001 with the bit set becomes
// 0x101, and the input field beside it must survive.
TEST(WindowActivationTest, FlashingSetsAndClearsTheUrgencyHintAlone) {
  TestDisplay display;
  const xcb_window_t window = display.CreateWindow(0, 0, 0, 10, 10);
  const xcb_window_t bare = display.CreateWindow(0, 0, 0, 10, 10);
  display.SetCardinals(window, "WM_HINTS", "WM_HINTS", {1, 1, 0, 0, 0, 0, 0, 0, 0});  // InputHint, input true
  struct Step {
    xcb_window_t window;
    BOOL invert;
    BOOL wasSet;
    std::vector<std::uint32_t> hints;
  };
  // The rows depend on their order, since each one for the same window starts from the state the
  // row before left. The bare window has no hints at first, so flashing must create all nine
  // numbers.
  const Step steps[] = {
      {window, TRUE, FALSE, {0x101, 1, 0, 0, 0, 0, 0, 0, 0}},
      {window, TRUE, TRUE, {0x101, 1, 0, 0, 0, 0, 0, 0, 0}},
      {window, FALSE, TRUE, {0x001, 1, 0, 0, 0, 0, 0, 0, 0}},
      {bare, TRUE, FALSE, {0x100, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(::testing::Message() << s.window << " " << s.invert);
    EXPECT_EQ(FlashWindow(Handle(s.window), s.invert), s.wasSet);
    EXPECT_EQ(display.Cardinals(s.window, "WM_HINTS"), s.hints);
  }
  display.Destroy(bare);
  EXPECT_FALSE(FlashWindow(Handle(bare), TRUE));
}

}  // namespace
}  // namespace platform::gui
