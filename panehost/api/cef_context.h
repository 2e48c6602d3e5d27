#pragma once
// CefContext: the host's handle on the browser engine's settings and its views. Made only by the
// context factory; lives in the main thread's apartment, whose deferred task queue it owns.

#include <optional>
#include <string>

#include "PaneHost.h"
#include "brimlowutils/concurrency/non_blocking_task_manager.h"
#include "panehost/module/pane_host_module.h"

namespace panehost {

// Where the engine's cache goes: in memory, or a named sub-directory of the cache root.
struct CacheLocation {
  std::optional<std::u16string> subdirName;  // none: in memory
};

class CefContext : public ICefContext {
 public:
  using Interfaces = platform::com::Implements<ICefContext>;
  CefContext();

  void Initialize(CacheLocation cache);
  const CacheLocation& Cache() const { return cache_; }

  HRESULT CreateView(OLE_HANDLE hWndParent, CefViewOptions viewOpts, VARIANT_BOOL foregroundMode,
                     ICefContextCreateViewCompletedHandler* handler) override;

 private:
  ModuleLock lock_;
  brimlowutils::concurrency::CNonBlockingTaskManager taskManager_;
  CacheLocation cache_;
};

}  // namespace panehost
