/*
 * Keeps two settings, a flag and a string, between a host's put and a later get. The string is
 * copied on the way in and on the way out, so neither side frees the other's memory.
 */
#include "panehost/api/cef_environment_options.h"

#include "panehost/api/error_guard.h"
#include "platform/com/atl_exception.h"

namespace panehost {

CefEnvironmentOptions::~CefEnvironmentOptions() { SysFreeString(cacheSubdirName_); }

HRESULT CefEnvironmentOptions::get_InMemoryCache(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = inMemoryCache_;
  return S_OK;
}

HRESULT CefEnvironmentOptions::put_InMemoryCache(VARIANT_BOOL value) {
  // VARIANT_TRUE is -1, so a plain 1 is refused and the stored flag stays as it was.
  if (value != VARIANT_TRUE && value != VARIANT_FALSE) return E_INVALIDARG;
  inMemoryCache_ = value;
  return S_OK;
}

HRESULT CefEnvironmentOptions::get_CacheSubdirName(BSTR* value) {
  if (!value) return E_POINTER;
  *value = nullptr;
  if (!cacheSubdirName_) return S_OK;
  *value = SysAllocStringLen(cacheSubdirName_, SysStringLen(cacheSubdirName_));
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT CefEnvironmentOptions::put_CacheSubdirName(BSTR value) {
  return GuardedCall(ICefEnvironmentOptions::iid, [&] {
    // Putting back the stored pointer would otherwise free the string before it is copied.
    if (value == cacheSubdirName_) return S_OK;
    // Nulled before the new allocation, so a failed copy leaves no dangling pointer for the
    // destructor to free again.
    SysFreeString(std::exchange(cacheSubdirName_, nullptr));
    if (!value) return S_OK;
    // Copied up to the first NUL.
    cacheSubdirName_ = SysAllocString(value);
    if (!cacheSubdirName_) throw ATL::CAtlException(E_OUTOFMEMORY);
    return S_OK;
  });
}

}  // namespace panehost
