/*
 * Builds the context in one pass: the stored proxy settings and the user tweaks are resolved into
 * one proxy override, which is moved into the engine context along with the cache choice. The view
 * factory then gets that engine context's address.
 */
#include "cefsetup/webview/hybrid_app_web_view_context.h"

#include <utility>

#include "apputils/proxy_settings_storage.h"
#include "cefsetup/bootstrap/proxy_resolution.h"

namespace cefsetup::webview {
namespace {

bootstrap::HybridAppCefContext MakeCefContext(const std::optional<std::u16string>& cacheSubdirName) {
  bootstrap::ProxyOverride proxy =
      bootstrap::ResolveProxyOverride(apputils::GetProxySettingsStorage(), productconfig::GetUserTweaks());
  // Only an absent name selects this constructor; a present but empty string still goes to the one
  // below that takes a name.
  if (!cacheSubdirName) return bootstrap::HybridAppCefContext(std::move(proxy));
  return bootstrap::HybridAppCefContext(*cacheSubdirName, std::move(proxy));
}

}  // namespace

detail::BaseHybridAppWebViewContext::BaseHybridAppWebViewContext(const std::optional<std::u16string>& cacheSubdirName)
    : cefContext_(MakeCefContext(cacheSubdirName)) {}

HybridAppWebViewContext::HybridAppWebViewContext(std::shared_ptr<brimlowutils::concurrency::IDispatcher> dispatcher,
                                                 ShellFactory shellFactory,
                                                 const std::optional<std::u16string>& cacheSubdirName)
    : BaseHybridAppWebViewContext(cacheSubdirName),
      CefContextSourceWrapper(std::move(dispatcher), std::move(shellFactory), &cefContext_) {}

}  // namespace cefsetup::webview
