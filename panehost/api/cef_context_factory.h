#pragma once
// CefContextFactory: makes contexts from environment options and sets the process's DPI
// awareness. Lives in the main thread's apartment.

#include "PaneHost.h"
#include "panehost/api/cef_context.h"
#include "panehost/module/pane_host_module.h"
#include "platform/gui/system_dpi_functions.h"

namespace panehost {

class CefContextFactory : public ICefContextFactory {
 public:
  using Interfaces = platform::com::Implements<ICefContextFactory>;

  HRESULT CreateContext(ICefEnvironmentOptions* pOptions, ICefContext** pCtx) override;
  HRESULT SetProcessDpiAwareness(int dpiAwareness) override;

  // Reads options through the interface, so any implementation works. Throws
  // ATL::CAtlException for a failing read and std::invalid_argument for options that name
  // neither the in-memory cache nor a sub-directory, or a name that is no single folder name.
  static CacheLocation ReadOptions(ICefEnvironmentOptions* options);

 private:
  ModuleLock lock_;
  platform::gui::SystemDpiFunctions dpi_;
};

}  // namespace panehost
