#include "cefsetup/bootstrap/abstract_lazy_cef_context.h"

#include <utility>

#include "cefsetup/base_browser_process_app_delegate.h"
#include "cefsetup/bootstrap/cef_install_paths.h"
#include "cefsetup/bootstrap/cef_settings_fill.h"
#include "cefsetup/routing_render_process_app_delegate.h"

namespace cefsetup::bootstrap {

AbstractLazyCefContext::~AbstractLazyCefContext() { DCHECK_CALLED_ON_VALID_THREAD(threadChecker_); }

cefclient::browser::IMainContext* AbstractLazyCefContext::GetMainContext() {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  if (mainContext_) return mainContext_;
  const CefInitOptions options = GetCefInitOptions();
  const BrowserProcessOptions switches = GetBrowserProcessOptions();
  auto browserDelegate = std::make_shared<BaseBrowserProcessAppDelegate>(switches);
  auto renderDelegate = std::make_shared<RoutingRenderProcessAppDelegate>();
  const CefSettings settings = MakeCefSettings(options, CefInstallPaths::ForModule(options.module));
  auto bootstrapper = std::make_unique<cefclient::ApplicationBootstrapper>();
  bootstrapper->AddBrowserProcessAppDelegate(browserDelegate);
  bootstrapper->AddRenderProcessAppDelegate(renderDelegate);
  // In a helper process Run returns false and there is no main context: the next call starts over.
  bootstrapper->Run(options.module, settings);
  std::swap(bootstrapper_, bootstrapper);
  bootstrapper.reset();  // an earlier bootstrapper stops the engine it started
  mainContext_ = bootstrapper_->GetMainContext();
  return mainContext_;
}

}  // namespace cefsetup::bootstrap
