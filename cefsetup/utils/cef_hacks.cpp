#include "cefsetup/utils/cef_hacks.h"

#include <stdexcept>

#include "cef/engine/native_window.h"
#include "cefsetup/utils/cef_tasks.h"

namespace cefsetup::utils {

// Not awaited: a host may ask from inside a handler the UI thread is waiting for.
void CefHacks::UpdateDpiSafe(CefWindowHandle parent) {
  const bool posted = RunOnCefThread(TID_UI, [parent] {
    const CefWindowHandle browserWindow = cefengine::FindBrowserWindow(parent);
    if (browserWindow != 0) cefengine::RefreshWindowSize(browserWindow);
  });
  if (!posted) throw std::runtime_error("cannot post CEF thread task");
}

}  // namespace cefsetup::utils
