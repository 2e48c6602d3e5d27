#include "platform/gui/system_dpi_functions.h"

#include <QCoreApplication>
#include <atomic>
#include <cstdlib>

namespace platform::gui {
namespace {
std::atomic<bool> awarenessSet{false};
}

HRESULT SystemDpiFunctions::SetProcessDpiAwareness(int awareness) const {
  if (awareness < PROCESS_DPI_UNAWARE || awareness > PROCESS_PER_MONITOR_DPI_AWARE) return E_INVALIDARG;
  if (QCoreApplication::instance() || awarenessSet.exchange(true)) return E_ACCESSDENIED;
  // Qt reads both when its application object is made.
  ::setenv("QT_ENABLE_HIGHDPI_SCALING", awareness == PROCESS_DPI_UNAWARE ? "0" : "1", 1);
  ::setenv("QT_SCALE_FACTOR_ROUNDING_POLICY",
           awareness == PROCESS_SYSTEM_DPI_AWARE ? "Round" : "PassThrough", 1);
  return S_OK;
}

}  // namespace platform::gui
