#pragma once
// Work-arounds for engine behaviour the views need. Any thread.

#include "cef/engine/cef_base.h"

namespace cefsetup::utils {

class CefHacks {
 public:
  // Makes the browser inside the host window `parent` lay itself out again at its size, after a
  // DPI change; a window without a browser is left alone. Runs on TID_UI, at once when called
  // there, else posted without waiting: the caller may be answering a handler TID_UI waits for.
  // Throws std::runtime_error when the engine does not run.
  static void UpdateDpiSafe(CefWindowHandle parent);
};

}  // namespace cefsetup::utils
