#pragma once
// The render-process delegate each engine start adds beside the browser-process one. Main thread.

#include <memory>

#include "cef/libcef_client/app_delegates.h"

namespace cefsetup::bootstrap {

std::shared_ptr<cefclient::renderer::CRenderProcessAppDelegate> MakeRenderProcessAppDelegate();

}  // namespace cefsetup::bootstrap
