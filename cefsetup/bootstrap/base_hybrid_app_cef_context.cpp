/*
 * Both methods fill a fresh record with the shared values, pass it to the derived context's hook
 * and return it. The hook runs last, so what it sets wins over the values and fields used here.
 */
#include "cefsetup/bootstrap/base_hybrid_app_cef_context.h"

namespace cefsetup::bootstrap {

CefInitOptions BaseHybridAppCefContext::GetCefInitOptions() {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  CefInitOptions options;
  options.multiThreadedMessageLoop = true;
  options.logFile = cefLogFile();
  options.logSeverity = cefLogSeverity();
  CustomizeCefInitOptions(options);
  return options;
}

BrowserProcessOptions BaseHybridAppCefContext::GetBrowserProcessOptions() {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  BrowserProcessOptions options;
  options.allowFileAccess = true;
  options.disableExtensions = true;
  options.autoplayWithoutUserGesture = true;
  // The field and the option have opposite senses: gpuEnabled_ true gives disableGpu false.
  options.disableGpu = !gpuEnabled_;
  options.forceRendererAccessibility = forceRendererAccessibility_;
  CustomizeBrowserProcessOptions(options);
  return options;
}

}  // namespace cefsetup::bootstrap
