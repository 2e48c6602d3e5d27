#pragma once
// The options every engine context of this program starts from; a derived context adjusts them
// in the two hooks. Main thread.

#include "cefsetup/bootstrap/abstract_lazy_cef_context.h"

namespace cefsetup::bootstrap {

class BaseHybridAppCefContext : public AbstractLazyCefContext {
 public:
  // A multi-threaded message loop, the context's log file and severity, everything else off.
  CefInitOptions GetCefInitOptions() override;
  // File access, no extensions, autoplay, GPU and accessibility from the fields; no proxy choice.
  BrowserProcessOptions GetBrowserProcessOptions() override;

 protected:
  virtual void CustomizeCefInitOptions(CefInitOptions& /*options*/) {}
  virtual void CustomizeBrowserProcessOptions(BrowserProcessOptions& /*options*/) {}

  bool gpuEnabled_ = true;
  bool forceRendererAccessibility_ = true;
};

}  // namespace cefsetup::bootstrap
