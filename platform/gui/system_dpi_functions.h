#pragma once
// The system's DPI functions as a table. On this port the process's DPI awareness chooses the
// browser engine's high-DPI behaviour; it takes effect only before the engine (Qt's application
// object) starts, and only the first setting counts. Any thread, before the engine starts.

#include "platform/types.h"

namespace platform::gui {

enum PROCESS_DPI_AWARENESS {
  PROCESS_DPI_UNAWARE = 0,            // the engine draws at 96 DPI and leaves scaling alone
  PROCESS_SYSTEM_DPI_AWARE = 1,       // scaled by the screen's factor, rounded to a whole number
  PROCESS_PER_MONITOR_DPI_AWARE = 2,  // scaled by each screen's exact factor
};

class SystemDpiFunctions {
 public:
  // S_OK; E_INVALIDARG for any other value; E_ACCESSDENIED when the awareness was set before or
  // the engine already runs.
  HRESULT SetProcessDpiAwareness(int awareness) const;
};

}  // namespace platform::gui
