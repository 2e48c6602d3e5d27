/*
 * Finds the Qt screen a window lies on and hands it out as an opaque handle. ScreenOf turns a
 * handle back by comparing it with the current screens, so a handle to a dropped screen is never
 * dereferenced.
 */
#include "platform/gui/monitor.h"

#include <QGuiApplication>
#include <QScreen>
#include <cmath>
#include <limits>

#include "platform/gui/own_widget.h"
#include "platform/gui/window_geometry.h"

namespace {

// A screen's rectangle in X server pixels: Qt keeps a screen's origin in those and scales only
// its size by the screen's device pixel ratio.
QRect NativeGeometry(const QScreen& screen) {
  // At ratio 1.5, a screen at (1920, 0) sized 1280x720 becomes 1920x1080 at the same origin.
  const QRect logical = screen.geometry();
  return {logical.topLeft(), logical.size() * screen.devicePixelRatio()};
}

// Zero when the point is inside. With a right edge at 99, a point at x 102 is 3 away on that axis.
double DistanceSquared(const QRect& rect, const QPoint& point) {
  const double dx = point.x() < rect.left() ? rect.left() - point.x() : std::max(0, point.x() - rect.right());
  const double dy = point.y() < rect.top() ? rect.top() - point.y() : std::max(0, point.y() - rect.bottom());
  return dx * dx + dy * dy;
}

}  // namespace

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT rect{};
  const bool placed = GetWindowRect(hwnd, &rect);
  const QPoint middle((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  QScreen* found = nullptr;
  platform::gui::OnQtThread([&] {
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    double nearest = std::numeric_limits<double>::infinity();
    for (QScreen* screen : QGuiApplication::screens()) {
      // Without a window rectangle the distance is infinite, which selects no screen and leaves
      // the choice to the fallback below.
      const double distance = placed ? DistanceSquared(NativeGeometry(*screen), middle) : nearest;
      if (distance == 0) {
        found = screen;
        return;
      }
      if (flags == MONITOR_DEFAULTTONEAREST && distance < nearest) {
        nearest = distance;
        found = screen;
      }
    }
    if (!found && flags != MONITOR_DEFAULTTONULL) found = QGuiApplication::primaryScreen();
  });
  return reinterpret_cast<HMONITOR>(found);
}

namespace platform::gui {

QScreen* ScreenOf(HMONITOR monitor) {
  if (!monitor || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  for (QScreen* screen : QGuiApplication::screens()) {
    if (reinterpret_cast<HMONITOR>(screen) == monitor) return screen;
  }
  return nullptr;
}

}  // namespace platform::gui
