#pragma once
// CefEnvironmentOptions: where the browser engine keeps its cache, as the host chooses it.
// Lives in the main thread's apartment.

#include "PaneHost.h"
#include "panehost/module/pane_host_module.h"

namespace panehost {

class CefEnvironmentOptions : public ICefEnvironmentOptions {
 public:
  using Interfaces = platform::com::Implements<ICefEnvironmentOptions>;
  ~CefEnvironmentOptions();

  HRESULT get_InMemoryCache(VARIANT_BOOL* value) override;
  HRESULT put_InMemoryCache(VARIANT_BOOL value) override;
  HRESULT get_CacheSubdirName(BSTR* value) override;
  HRESULT put_CacheSubdirName(BSTR value) override;

 private:
  ModuleLock lock_;
  VARIANT_BOOL inMemoryCache_ = VARIANT_FALSE;
  BSTR cacheSubdirName_ = nullptr;
};

}  // namespace panehost
