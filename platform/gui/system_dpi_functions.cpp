/*
 * Keeps the process's DPI awareness in atomics and hands it to Qt through environment variables,
 * while a monitor's DPI is read on Qt's thread from the screen behind the handle, without regard
 * to the stored awareness.
 */
#include "platform/gui/system_dpi_functions.h"

#include <QCoreApplication>
#include <QScreen>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "platform/gui/own_widget.h"

namespace platform::gui {
namespace {
std::atomic<bool> awarenessSet{false};
std::atomic<int> awarenessValue{PROCESS_PER_MONITOR_DPI_AWARE};
}

HRESULT SystemDpiFunctions::SetProcessDpiAwareness(int awareness) const {
  if (awareness < PROCESS_DPI_UNAWARE || awareness > PROCESS_PER_MONITOR_DPI_AWARE) return E_INVALIDARG;
  // The application check comes first, so a call refused because Qt runs does not use up the
  // single setting. The exchange lets just one of several racing callers through.
  if (QCoreApplication::instance() || awarenessSet.exchange(true)) return E_ACCESSDENIED;
  awarenessValue = awareness;
  // Qt reads both when its application object is made.
  ::setenv("QT_ENABLE_HIGHDPI_SCALING", awareness == PROCESS_DPI_UNAWARE ? "0" : "1", 1);
  ::setenv("QT_SCALE_FACTOR_ROUNDING_POLICY",
           awareness == PROCESS_SYSTEM_DPI_AWARE ? "Round" : "PassThrough", 1);
  return S_OK;
}

HRESULT SystemDpiFunctions::GetProcessDpiAwareness(PROCESS_DPI_AWARENESS* awareness) const {
  if (!awareness) return E_INVALIDARG;
  *awareness = static_cast<PROCESS_DPI_AWARENESS>(awarenessValue.load());
  return S_OK;
}

HRESULT SystemDpiFunctions::GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpiX,
                                             UINT* dpiY) const {
  if (!dpiX || !dpiY || type != MDT_EFFECTIVE_DPI) return E_INVALIDARG;
  // Stays E_INVALIDARG when there is no Qt application or the handle names no screen. Otherwise a
  // logical DPI of 96 at a ratio of 1.5 gives 144.
  HRESULT result = E_INVALIDARG;
  OnQtThread([&] {
    const QScreen* screen = ScreenOf(monitor);
    if (!screen) return;
    *dpiX = static_cast<UINT>(std::lround(screen->logicalDotsPerInchX() * screen->devicePixelRatio()));
    *dpiY = static_cast<UINT>(std::lround(screen->logicalDotsPerInchY() * screen->devicePixelRatio()));
    result = S_OK;
  });
  return result;
}

}  // namespace platform::gui
