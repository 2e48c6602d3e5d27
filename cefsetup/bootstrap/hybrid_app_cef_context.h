#pragma once
// The program's engine context: an in-memory profile, or a disk cache under a named folder of
// the cache root with a slot claimed there (cache_directory_lock.h); the proxy choice its owner
// resolved; the rest from the user's tweaks. Main thread.

#include <string>

#include "cefsetup/bootstrap/base_hybrid_app_cef_context.h"
#include "cefsetup/bootstrap/cache_directory_lock.h"
#include "productconfig/user_tweaks.h"

namespace cefsetup::bootstrap {

class HybridAppCefContext : public BaseHybridAppCefContext {
 public:
  // In memory. The tweaks must outlive the context.
  explicit HybridAppCefContext(ProxyOverride proxy,
                               const productconfig::IUserTweaks& tweaks = productconfig::GetUserTweaks());
  // On disk under <cache root>/<cacheSubdirName>.
  HybridAppCefContext(std::u16string cacheSubdirName, ProxyOverride proxy,
                      const productconfig::IUserTweaks& tweaks = productconfig::GetUserTweaks());

 protected:
  // Claims the cache slot on the first call only.
  void CustomizeCefInitOptions(CefInitOptions& options) override;
  void CustomizeBrowserProcessOptions(BrowserProcessOptions& options) override;

 private:
  const productconfig::IUserTweaks& tweaks_;
  const bool inMemoryCache_;
  const std::u16string cacheSubdirName_;
  bool cacheReserved_ = false;
  CacheDirectoryLock cacheLock_;
  const ProxyOverride proxy_;
};

}  // namespace cefsetup::bootstrap
