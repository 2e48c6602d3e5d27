/*
 * Checks client, window and frame-adjusted rectangles as well as ancestor lookups, on windows made
 * by a separate X connection. No real manager is needed: the tests imitate one by setting the
 * frame extents and WM_STATE properties themselves. The last test passes handles that name no
 * window and expects the outputs to stay unchanged.
 */
#include "platform/gui/window_geometry.h"

#include <gtest/gtest.h>

#include "platform/gui/testing/x11_test_display.h"

// gtest calls this to show a RECT in failure messages as numbers instead of raw bytes.
void PrintTo(const RECT& r, std::ostream* os) {
  *os << "{" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << "}";
}

namespace platform::gui {
namespace {

using testing::Handle;
using testing::TestDisplay;

TEST(WindowGeometryTest, RectanglesCountBorderAndOnlyATopLevelWindowsFrame) {
  TestDisplay display;
  const xcb_window_t top = display.CreateWindow(0, 100, 120, 300, 200);
  const xcb_window_t child = display.CreateWindow(top, 10, 20, 50, 40, 3);
  display.Map(child);
  display.Map(top);

  struct Case {
    const char* what;
    xcb_window_t window;
    bool framed;  // _NET_FRAME_EXTENTS {5, 6, 20, 7} set on the top-level window
    RECT client, window_rect, adjusted;  // adjusted: {0, 0, 100, 50} grown by the frame
  };
  // The extents are ordered left, right, top, bottom, so the framed window grows from {100, 120,
  // 400, 320} to {95, 100, 406, 327}. The child starts at 100 + 10 and 120 + 20, and its border of
  // 3 on both sides makes it 56 by 46, ending at {166, 186}. A frame on its parent changes nothing
  // for it.
  const Case cases[] = {
      {"top-level, no manager", top, false, {0, 0, 300, 200}, {100, 120, 400, 320}, {0, 0, 100, 50}},
      {"child, inside its border", child, false, {0, 0, 50, 40}, {110, 140, 166, 186}, {0, 0, 100, 50}},
      {"top-level, framed", top, true, {0, 0, 300, 200}, {95, 100, 406, 327}, {-5, -20, 106, 57}},
      {"child of a framed window", child, true, {0, 0, 50, 40}, {110, 140, 166, 186}, {0, 0, 100, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The property is set or removed for each row, so no row depends on the one before.
    if (c.framed) {
      display.SetCardinals(top, "_NET_FRAME_EXTENTS", "CARDINAL", {5, 6, 20, 7});
    } else {
      display.DeleteProperty(top, "_NET_FRAME_EXTENTS");
    }
    // No expected rectangle is all -1, so an output that was not written shows up.
    RECT rect{-1, -1, -1, -1};
    EXPECT_TRUE(GetClientRect(Handle(c.window), &rect));
    EXPECT_EQ(rect, c.client);
    rect = {-1, -1, -1, -1};
    EXPECT_TRUE(GetWindowRect(Handle(c.window), &rect));
    EXPECT_EQ(rect, c.window_rect);
    rect = {0, 0, 100, 50};
    EXPECT_TRUE(AdjustWindowRectForFrame(Handle(c.window), &rect));
    EXPECT_EQ(rect, c.adjusted);
  }
}

TEST(WindowGeometryTest, AncestorsStopAtTheTopLevelWindowAManagerFramed) {
  TestDisplay display;
  // Without a manager a top-level window's parent is the root; a reparenting manager puts the
  // client into a frame of its own and marks it with WM_STATE.
  const xcb_window_t plain = display.CreateWindow(0, 0, 0, 100, 100);
  const xcb_window_t plainChild = display.CreateWindow(plain, 0, 0, 10, 10);
  // The frame carries no WM_STATE, which is how the lookup can tell it from the client inside it.
  const xcb_window_t frame = display.CreateWindow(0, 0, 0, 200, 200);
  const xcb_window_t client = display.CreateWindow(frame, 4, 24, 190, 170);
  display.SetCardinals(client, "WM_STATE", "WM_STATE", {1, 0});
  const xcb_window_t child = display.CreateWindow(client, 0, 0, 50, 50);
  const xcb_window_t grandchild = display.CreateWindow(child, 0, 0, 10, 10);
  const HWND desktop = GetDesktopWindow();
  ASSERT_EQ(desktop, Handle(display.root()));

  struct Case {
    xcb_window_t window;
    HWND parent, root;
  };
  // In X the client's parent is the frame, yet the desktop is expected, as for the unframed
  // window. From the grandchild the root search must pass child and stop at client, without going
  // on to the frame.
  const Case cases[] = {
      {plain, desktop, Handle(plain)},
      {plainChild, Handle(plain), Handle(plain)},
      {client, desktop, Handle(client)},
      {child, Handle(client), Handle(client)},
      {grandchild, Handle(child), Handle(client)},
      {display.root(), nullptr, desktop},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.window);
    EXPECT_EQ(GetAncestor(Handle(c.window), GA_PARENT), c.parent);
    EXPECT_EQ(GetAncestor(Handle(c.window), GA_ROOT), c.root);
  }
  EXPECT_EQ(GetAncestor(Handle(child), 3), nullptr) << "GA_ROOTOWNER is not offered";
}

TEST(WindowGeometryTest, WindowsThatDoNotExistFail) {
  TestDisplay display;
  const xcb_window_t gone = display.CreateWindow(0, 0, 0, 10, 10);
  display.Destroy(gone);
  // Three ways to name no window: null, the id of a destroyed window, and a value wider than the
  // 32 bits of an X id, which would turn into 0 if it were simply cut down.
  const HWND handles[] = {nullptr, Handle(gone), reinterpret_cast<HWND>(std::uintptr_t{1} << 32)};
  for (const HWND hwnd : handles) {
    SCOPED_TRACE(hwnd);
    RECT rect{1, 2, 3, 4};
    EXPECT_FALSE(GetClientRect(hwnd, &rect));
    EXPECT_FALSE(GetWindowRect(hwnd, &rect));
    EXPECT_FALSE(AdjustWindowRectForFrame(hwnd, &rect));
    EXPECT_EQ(rect, (RECT{1, 2, 3, 4})) << "left alone";
    EXPECT_EQ(GetAncestor(hwnd, GA_ROOT), nullptr);
  }
}

}  // namespace
}  // namespace platform::gui
