/*
 * Checks the path from a window to its monitor and on to that monitor's DPI, against Qt's primary
 * screen. The first lookup runs off Qt's thread; the fallback flags and the refused arguments are
 * then tried on it.
 */
#include "platform/gui/monitor.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "platform/gui/system_dpi_functions.h"
#include "platform/gui/testing/x11_test_display.h"

namespace platform::gui {
namespace {

using testing::Handle;
using testing::TestDisplay;

// Run once as it is and once under QT_SCALE_FACTOR=1.5 (see CMakeLists.txt): the monitor's DPI
// is the 96 of an X server without Xft.dpi times the scale the user asked Qt for.
TEST(MonitorTest, AWindowsMonitorHasTheScaledDpiOfItsQtScreen) {
  TestDisplay display;
  const xcb_window_t window = display.CreateWindow(0, 100, 100, 200, 100);
  // Lies far beyond the screen, so the fallback flag alone decides which monitor it gets.
  const xcb_window_t outside = display.CreateWindow(0, 5000, 5000, 10, 10);
  // A factor of 1.5 gives 144, and without the variable it stays 96.
  const auto expected = static_cast<UINT>(96 * qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble());

  HMONITOR monitor = nullptr;
  UINT dpiX = 0, dpiY = 0;
  HRESULT hr = E_FAIL;
  // GetDpiForMonitor has to reach Qt's thread from here by a blocking call, which works because
  // this thread serves events meanwhile.
  testing::RunOnOtherThread([&] {
    monitor = MonitorFromWindow(Handle(window), MONITOR_DEFAULTTONULL);
    hr = SystemDpiFunctions().GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &dpiX, &dpiY);
  });
  EXPECT_EQ(monitor, reinterpret_cast<HMONITOR>(QGuiApplication::primaryScreen()));
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(dpiX, expected);
  EXPECT_EQ(dpiY, expected);

  struct Case {
    xcb_window_t window;
    DWORD flags;
    HMONITOR monitor;
  };
  const Case cases[] = {
      {outside, MONITOR_DEFAULTTONULL, nullptr},
      {outside, MONITOR_DEFAULTTOPRIMARY, monitor},
      {outside, MONITOR_DEFAULTTONEAREST, monitor},
      {0, MONITOR_DEFAULTTONULL, nullptr},
      {0, MONITOR_DEFAULTTONEAREST, monitor},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.window << " " << c.flags);
    EXPECT_EQ(MonitorFromWindow(Handle(c.window), c.flags), c.monitor);
  }

  // The 7 is a marker that shows whether a refused call wrote to its outputs. The address of a
  // local variable serves as a handle that names no screen.
  dpiX = dpiY = 7;
  EXPECT_EQ(SystemDpiFunctions().GetDpiForMonitor(reinterpret_cast<HMONITOR>(&dpiX), MDT_EFFECTIVE_DPI, &dpiX, &dpiY),
            E_INVALIDARG);
  EXPECT_EQ(SystemDpiFunctions().GetDpiForMonitor(monitor, static_cast<MONITOR_DPI_TYPE>(1), &dpiX, &dpiY), E_INVALIDARG);
  EXPECT_EQ(SystemDpiFunctions().GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, nullptr, &dpiY), E_INVALIDARG);
  EXPECT_EQ(dpiX, 7u);
  EXPECT_EQ(dpiY, 7u);
}

}  // namespace
}  // namespace platform::gui
