/*
 * Fills the engine's start options from a choice between memory and disk that the constructor
 * fixes for the object's life. Both overrides read that choice, so the profile and the shader
 * cache follow the same mode, and neither override needs the other to have run first.
 */
#include "cefsetup/bootstrap/hybrid_app_cef_context.h"

#include <utility>

namespace cefsetup::bootstrap {

HybridAppCefContext::HybridAppCefContext(ProxyOverride proxy, const productconfig::IUserTweaks& tweaks)
    : tweaks_(tweaks), inMemoryCache_(true), proxy_(std::move(proxy)) {}

HybridAppCefContext::HybridAppCefContext(std::u16string cacheSubdirName, ProxyOverride proxy,
                                         const productconfig::IUserTweaks& tweaks)
    : tweaks_(tweaks), inMemoryCache_(false), cacheSubdirName_(std::move(cacheSubdirName)), proxy_(std::move(proxy)) {}

void HybridAppCefContext::CustomizeCefInitOptions(CefInitOptions& options) {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  options.inMemoryCache = inMemoryCache_;
  if (!inMemoryCache_) {
    // Reserve may succeed only once per object, so later calls reuse its root. The flag is set
    // after the call: if Reserve throws, it stays false.
    if (!cacheReserved_) {
      cacheLock_.Reserve(cacheSubdirName_);
      cacheReserved_ = true;
    }
    options.cachePath = cacheLock_.root();
  }
  options.useProfileDirectories = true;
  options.chromeMajorVersion = static_cast<std::int32_t>(tweaks_.ChromeMajorVersionForUserAgent());
}

void HybridAppCefContext::CustomizeBrowserProcessOptions(BrowserProcessOptions& options) {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  // The OR keeps a switch that arrived already set; the tweak can add it but not clear it.
  options.disableGpu = options.disableGpu || tweaks_.CefDisableGPUAcceleration();
  options.disableGpuShaderDiskCache = inMemoryCache_;
  options.ignoreCertificateErrors = options.ignoreCertificateErrors || tweaks_.BLISSLCE();
  options.proxy = proxy_;
  options.disableUserAgentClientHint = tweaks_.DisableUserAgentClientHint();
}

}  // namespace cefsetup::bootstrap
