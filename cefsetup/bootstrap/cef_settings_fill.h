#pragma once
// Turns the options into the engine's global settings. The sandbox switch is left to the
// bootstrapper, which sets it just before the engine starts. Main thread (the engine's start).

#include "cef/engine/cef_app.h"
#include "cefsetup/bootstrap/cef_init_options.h"
#include "cefsetup/bootstrap/cef_install_paths.h"

namespace cefsetup::bootstrap {

// Throws std::runtime_error "CEF path doesn't exist: <path>" when the resources, the locales or
// the helper program are missing. The user data folder is not checked: the engine makes it.
CefSettings MakeCefSettings(const CefInitOptions& options, const CefInstallPaths& paths);

}  // namespace cefsetup::bootstrap
