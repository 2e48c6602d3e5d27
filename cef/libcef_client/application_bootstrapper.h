#pragma once
// Decides the process kind, builds its application and, in the browser process, starts the engine
// through the main context. Filled with delegates and run on the program's main thread.

#include <memory>

#include "cef/libcef_client/browser/main_context.h"
#include "cef/libcef_client/client_app.h"
#include "cef/libcef_client/process_type.h"
#include "platform/thread_checker.h"

namespace cefclient {

class ApplicationBootstrapper {
 public:
  // Throw std::invalid_argument when the same delegate object was added before.
  void AddBrowserProcessAppDelegate(std::shared_ptr<browser::CBrowserProcessAppDelegate> delegate);
  void AddRenderProcessAppDelegate(std::shared_ptr<renderer::CRenderProcessAppDelegate> delegate);

  // The application for this process's kind.
  CefRefPtr<CClientApp> CreateApp();
  CefRefPtr<CClientApp> CreateApp(ProcessType type);

  // True in the browser process once the engine runs (the sandbox is always off); false in a
  // helper process after its work. Throws std::runtime_error when the engine does not start.
  // instance is the program's module handle; this platform has no use for it.
  bool Run(void* instance, const CefSettings& settings);

  // Null before a successful Run.
  browser::CMainContext* GetMainContext() const { return mainContext_.get(); }

 private:
  platform::ThreadChecker threadChecker_;
  RenderDelegates renderDelegates_;
  BrowserDelegates browserDelegates_;
  std::unique_ptr<browser::CMainContext> mainContext_;
};

}  // namespace cefclient
