/*
 * Checks that a big and a small image end up in a window's _NET_WM_ICON property, by comparing it
 * number for number with a list built here. The property holds width, height and then the ARGB
 * pixels for each image in turn.
 */
#include "platform/gui/window_icon.h"

#include <gtest/gtest.h>

#include "platform/gui/testing/x11_test_display.h"

namespace platform::gui {
namespace {

using testing::Handle;
using testing::TestDisplay;

QImage Filled(int size, QRgb argb) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(QColor::fromRgba(argb));
  return image;
}

// _NET_WM_ICON of a window holding the images' sizes and pixels in order.
std::vector<std::uint32_t> Expected(const std::vector<std::pair<int, std::uint32_t>>& images) {
  std::vector<std::uint32_t> values;
  for (const auto& [size, argb] : images) {
    values.push_back(static_cast<std::uint32_t>(size));
    values.push_back(static_cast<std::uint32_t>(size));
    // One number per pixel: a 32-pixel image takes 2 + 1024 numbers and a 16-pixel one 2 + 256, so
    // the first case expects 1284.
    values.insert(values.end(), static_cast<std::size_t>(size * size), argb);
  }
  return values;
}

TEST(WindowIconTest, BigAndSmallIconsBecomeTheWindowsIconImages) {
  TestDisplay display;
  const xcb_window_t window = display.CreateWindow(0, 0, 0, 10, 10);
  const QImage big = Filled(32, 0x80FF0000);  // half-transparent red stays unpremultiplied
  const QImage small = Filled(16, 0xFF0000FF);
  struct Case {
    QImage big, small;
    std::vector<std::uint32_t> icon;
  };
  // The cases share one window, so each must replace the icon of the one before. A null image is
  // left out, and an RGB32 image, which has no alpha, must come out opaque.
  const Case cases[] = {
      {big, small, Expected({{32, 0x80FF0000}, {16, 0xFF0000FF}})},
      {QImage(), small.convertToFormat(QImage::Format_RGB32), Expected({{16, 0xFF0000FF}})},
      {QImage(), QImage(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.icon.size());
    EXPECT_TRUE(SetWindowIcons(Handle(window), c.big, c.small));
    EXPECT_EQ(display.Cardinals(window, "_NET_WM_ICON"), c.icon);
  }
  // A window that is gone must fail even when there is no image to set.
  display.Destroy(window);
  EXPECT_FALSE(SetWindowIcons(Handle(window), big, small));
  EXPECT_FALSE(SetWindowIcons(Handle(window), QImage(), QImage()));
}

}  // namespace
}  // namespace platform::gui
