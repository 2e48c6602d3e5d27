/*
 * Appends the switches for the proxy choice and then those for each option that is set. The proxy
 * is a variant, so exactly one visitor branch runs; the other options are independent of each
 * other, and one that is off appends nothing and leaves the engine's default. The options are
 * const from construction on, so each call works from the same values.
 */
#include "cefsetup/base_browser_process_app_delegate.h"

#include <boost/log/trivial.hpp>

#include "platform/text_conversion.h"

namespace cefsetup {
namespace {

using bootstrap::ProxyOverride;

// std::visit needs an overload for every alternative, so a new proxy kind without one fails to
// compile. Default appends nothing.
void AppendProxySwitch(const ProxyOverride& proxy, CefCommandLine& commandLine) {
  struct Visitor {
    CefCommandLine& commandLine;
    void operator()(const ProxyOverride::Default&) const {}
    void operator()(const ProxyOverride::NoProxy&) const {
      BOOST_LOG_TRIVIAL(info) << "CEF: user requested --no-proxy-server option";
      commandLine.AppendSwitch("no-proxy-server");
    }
    void operator()(const ProxyOverride::WinHttp&) const {
      BOOST_LOG_TRIVIAL(info) << "CEF: user requested --winhttp-proxy-resolver option";
      commandLine.AppendSwitch("winhttp-proxy-resolver");
    }
    void operator()(const ProxyOverride::AutoDetect&) const {
      BOOST_LOG_TRIVIAL(info) << "CEF: user requested --proxy-auto-detect option";
      commandLine.AppendSwitch("proxy-auto-detect");
    }
    void operator()(const ProxyOverride::Server& server) const {
      // The UTF-8 conversion serves the narrow log stream only; the switch gets the UTF-16 value
      // itself.
      BOOST_LOG_TRIVIAL(info) << "CEF: user requested --proxy-server=" << platform::Utf16ToUtf8(server.value);
      commandLine.AppendSwitchWithValue("proxy-server", server.value);
    }
    void operator()(const ProxyOverride::PacUrl& pac) const {
      BOOST_LOG_TRIVIAL(info) << "CEF: user requested --proxy-pac-url=" << platform::Utf16ToUtf8(pac.value);
      commandLine.AppendSwitchWithValue("proxy-pac-url", pac.value);
    }
  };
  std::visit(Visitor{commandLine}, proxy.kind);
}

}  // namespace

void BaseBrowserProcessAppDelegate::OnBeforeCommandLineProcessing(const CefString&,
                                                                  CefRefPtr<CefCommandLine> commandLine) {
  AppendProxySwitch(options_.proxy, *commandLine);
  if (options_.allowFileAccess) {
    commandLine->AppendSwitch("allow-file-access-from-files");
    commandLine->AppendSwitch("allow-universal-access-from-files");
  }
  if (options_.disableGpu) {
    commandLine->AppendSwitch("disable-gpu");
    commandLine->AppendSwitch("disable-gpu-compositing");
  }
  if (options_.disableGpuShaderDiskCache) commandLine->AppendSwitch("disable-gpu-shader-disk-cache");
  if (options_.disableExtensions) commandLine->AppendSwitch("disable-extensions");
  if (options_.forceRendererAccessibility) commandLine->AppendSwitch("force-renderer-accessibility");
  if (options_.autoplayWithoutUserGesture) {
    commandLine->AppendSwitchWithValue("autoplay-policy", "no-user-gesture-required");
  }
  if (options_.ignoreCertificateErrors) commandLine->AppendSwitch("ignore-certificate-errors");
  if (options_.disableUserAgentClientHint) {
    // Chromium takes all disabled features from one comma-separated value, and the last switch of
    // a name wins. Another feature must be joined to this value, not appended as a second switch.
    commandLine->AppendSwitchWithValue("disable-features", "UserAgentClientHint");
  }
}

}  // namespace cefsetup
