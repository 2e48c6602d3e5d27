#pragma once
// Work-arounds for engine behaviour the views need. Main thread (any thread but TID_UI waits).

#include "cef/engine/cef_base.h"

namespace cefsetup::utils {

class CefHacks {
 public:
  // Makes the browser inside the host window `parent` lay itself out again at its size, after a
  // DPI change; a window without a browser is left alone. Runs on TID_UI and waits for it
  // (await_cef_thread_task.h).
  static void UpdateDpiSafe(CefWindowHandle parent);
};

}  // namespace cefsetup::utils
