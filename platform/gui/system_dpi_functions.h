#pragma once
// The system's DPI functions as a table. On this port the process's DPI awareness chooses the
// browser engine's high-DPI behaviour; it takes effect only before the engine (Qt's application
// object) starts, and only the first setting counts. Any thread, before the engine starts.
// A monitor's DPI is its Qt screen's: the logical DPI Qt reads from the X server (Xft.dpi) times
// the scale Qt applies, so the same screen gives the same number whatever the awareness. Any
// thread (see platform/gui/own_widget.h for the rule on Qt's thread).

#include "platform/gui/monitor.h"
#include "platform/types.h"

namespace platform::gui {

enum PROCESS_DPI_AWARENESS {
  PROCESS_DPI_UNAWARE = 0,            // the engine draws at 96 DPI and leaves scaling alone
  PROCESS_SYSTEM_DPI_AWARE = 1,       // scaled by the screen's factor, rounded to a whole number
  PROCESS_PER_MONITOR_DPI_AWARE = 2,  // scaled by each screen's exact factor
};

enum MONITOR_DPI_TYPE {
  MDT_EFFECTIVE_DPI = 0,
};

class SystemDpiFunctions {
 public:
  // S_OK; E_INVALIDARG for any other value; E_ACCESSDENIED when the awareness was set before or
  // the engine already runs.
  HRESULT SetProcessDpiAwareness(int awareness) const;
  // S_OK with the awareness set before, or PROCESS_PER_MONITOR_DPI_AWARE (the engine's own
  // default: every screen's exact factor) when none was; E_INVALIDARG for a null output.
  HRESULT GetProcessDpiAwareness(PROCESS_DPI_AWARENESS* awareness) const;
  // S_OK with the monitor's DPI, the same both ways; E_INVALIDARG for a null output, another
  // type, or a monitor that names no screen (then the outputs are left alone).
  HRESULT GetDpiForMonitor(HMONITOR monitor, MONITOR_DPI_TYPE type, UINT* dpiX, UINT* dpiY) const;
};

}  // namespace platform::gui
