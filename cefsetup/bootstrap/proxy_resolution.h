#pragma once
// The proxy choice for the engine: the user's stored proxy settings when they say "no proxy" or
// name a server, else the BLCEFProxy tweak. Any thread.

#include <string_view>

#include "apputils/proxy_settings_storage.h"
#include "cefsetup/bootstrap/browser_process_options.h"
#include "productconfig/user_tweaks.h"

namespace cefsetup::bootstrap {

ProxyOverride ResolveProxyOverride(apputils::IProxySettingsStorage& storage, const productconfig::IUserTweaks& tweaks);

// The tweak's text, compared exactly and case-sensitively: "", "none", "auto", "winhttp",
// "server=<text>", "pac=<url>". Anything else is logged as a warning and leaves the default.
ProxyOverride ParseProxyTweak(std::u16string_view value);

}  // namespace cefsetup::bootstrap
