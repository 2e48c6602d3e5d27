#pragma once
// CefContext: the host's handle on the browser engine's settings and its views. Made only by the
// context factory. Lives in the main thread's apartment and owns that thread's deferred task
// queue, through which every completion reaches the host, and the web view context, which starts
// the engine with the first view and shuts it down when the context goes. Views hold their
// context, so it goes after its last view.

#include <memory>
#include <optional>
#include <string>

#include "PaneHost.h"
#include "brimlowutils/concurrency/non_blocking_task_manager.h"
#include "libwebview/api/context/web_view_context.h"
#include "libwebview/api/view/web_view_options.h"
#include "panehost/module/pane_host_module.h"
#include "platform/thread_checker.h"

namespace panehost {

// Where the engine's cache goes: in memory, or a named sub-directory of the cache root.
struct CacheLocation {
  std::optional<std::u16string> subdirName;  // none: in memory
};

// The web view options a view's capability bits ask for.
libwebview::api::view::WebViewOptions WebViewOptionsFromCapabilities(int capabilities);

class CefContext : public ICefContext {
 public:
  using Interfaces = platform::com::Implements<ICefContext>;
  CefContext();

  // Makes the web view context; the engine does not start here.
  void Initialize(CacheLocation cache);
  const CacheLocation& Cache() const { return cache_; }
  // The main thread's dispatcher, for promises whose continuations call the host.
  std::weak_ptr<brimlowutils::concurrency::IDispatcher> Dispatcher();

  // Completes through `handler`, always later, from the deferred task queue.
  HRESULT CreateView(OLE_HANDLE hWndParent, CefViewOptions viewOpts, VARIANT_BOOL foregroundMode,
                     ICefContextCreateViewCompletedHandler* handler) override;

 private:
  // Destroyed bottom up: the web view context released (shutting the engine down), the task queue
  // (its last tasks run), and only then the module unlocked. Unlocked earlier, the server's quit
  // message could arrive while the queue drains, which consumes it, and the server would never end.
  ModuleLock lock_;
  brimlowutils::concurrency::CNonBlockingTaskManager taskManager_;
  platform::ThreadChecker mainThread_;
  CacheLocation cache_;
  std::shared_ptr<libwebview::api::context::IWebViewContext> webViewContext_;
};

}  // namespace panehost
