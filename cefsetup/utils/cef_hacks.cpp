#include "cefsetup/utils/cef_hacks.h"

#include "cef/engine/native_window.h"
#include "cefsetup/utils/await_cef_thread_task.h"

namespace cefsetup::utils {

void CefHacks::UpdateDpiSafe(CefWindowHandle parent) {
  AwaitCefThreadTask([parent] {
    const CefWindowHandle browserWindow = cefengine::FindBrowserWindow(parent);
    if (browserWindow != 0) cefengine::RefreshWindowSize(browserWindow);
  });
}

}  // namespace cefsetup::utils
