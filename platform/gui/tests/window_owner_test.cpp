/*
 * Runs PlaceOverOwner once for each kind of owner and checks the result from both sides. On the Qt
 * side, one of our own widgets must become the parent, while a foreign window must come back as a
 * wrapper. On the X server side, WM_TRANSIENT_FOR must name the owner in both cases.
 */
#include "platform/gui/window_owner.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "platform/gui/testing/x11_test_display.h"
#include "platform/gui/x11.h"

namespace platform::gui {
namespace {

using testing::TestDisplay;

enum class Owner { kNone, kOurs, kForeign };

// What the X server says the window is a transient of; 0 when nothing.
xcb_window_t TransientFor(TestDisplay& display, const QWidget& window) {
  // Qt writes the property over its own connection, so its requests have to reach the server
  // before another connection reads the result.
  x11::SyncWithQt();
  const std::vector<std::uint32_t> value = display.Cardinals(static_cast<xcb_window_t>(window.winId()), "WM_TRANSIENT_FOR");
  return value.empty() ? 0 : value.front();
}

TEST(WindowOwnerTest, AWindowIsKeptOverEachKindOfOwner) {
  TestDisplay display;
  QWidget ours;
  ours.setGeometry(100, 100, 400, 300);
  ours.show();
  const xcb_window_t foreign = display.CreateWindow(0, 600, 100, 400, 300);
  display.Map(foreign);

  struct Case {
    const char* what;
    Owner owner;
  };
  for (const Case& c : {Case{"no owner", Owner::kNone}, Case{"a widget of ours", Owner::kOurs},
                        Case{"another program's window", Owner::kForeign}}) {
    SCOPED_TRACE(c.what);
    const WId ownerId = c.owner == Owner::kOurs ? ours.winId() : c.owner == Owner::kForeign ? foreign : 0;
    QWidget window(nullptr, Qt::Dialog);
    window.resize(200, 100);
    const std::unique_ptr<QWindow> wrapper = PlaceOverOwner(window, ownerId);
    window.show();

    EXPECT_TRUE(window.isWindow());
    EXPECT_EQ(c.owner == Owner::kOurs ? &ours : nullptr, window.parentWidget());
    // Fatal for the loop, unlike the checks around it: a wrapper is expected for the foreign
    // window alone, and null for the other two cases.
    ASSERT_EQ(c.owner == Owner::kForeign, wrapper != nullptr);
    if (wrapper) {
      EXPECT_EQ(foreign, wrapper->winId());
    }
    if (c.owner != Owner::kNone) {
      EXPECT_EQ(ownerId, TransientFor(display, window)) << "the window manager keeps it above its owner";
    }
  }
}

}  // namespace
}  // namespace platform::gui
