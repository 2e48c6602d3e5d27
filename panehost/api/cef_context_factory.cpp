/*
 * Creates contexts for the host: the options are checked and reduced to a cache location, which
 * initialises a new CefContext before the host gets its pointer. Failures on the way are thrown
 * inside GuardedCall.
 */
#include "panehost/api/cef_context_factory.h"

#include <stdexcept>

#include "cefsetup/bootstrap/cache_directory_lock.h"
#include "panehost/api/error_guard.h"
#include "platform/com/atl_exception.h"

namespace panehost {

CacheLocation CefContextFactory::ReadOptions(ICefEnvironmentOptions* options) {
  if (!options) return {};
  VARIANT_BOOL inMemory = VARIANT_FALSE;
  if (const HRESULT hr = options->get_InMemoryCache(&inMemory); FAILED(hr)) throw ATL::CAtlException(hr);
  if (inMemory == VARIANT_TRUE) return {};
  BSTR name = nullptr;
  if (const HRESULT hr = options->get_CacheSubdirName(&name); FAILED(hr)) throw ATL::CAtlException(hr);
  const platform::UniqueBstr owned(name);
  // A null BSTR has length 0 and is refused like an empty name; an in-memory cache needs the flag
  // or no options object.
  if (SysStringLen(name) == 0) throw std::invalid_argument("Cannot parse cef environment options");
  // Joined to the cache base as it is (no trimming), so it must not lead out of it.
  const std::u16string_view text = platform::BstrView(name);
  if (!cefsetup::bootstrap::IsPlainFolderName(text)) {
    throw std::invalid_argument("The cache sub-directory name must be a single folder name");
  }
  return {std::u16string(text)};
}

HRESULT CefContextFactory::CreateContext(ICefEnvironmentOptions* pOptions, ICefContext** pCtx) {
  if (!pCtx) return E_POINTER;
  *pCtx = nullptr;
  return GuardedCall(ICefContextFactory::iid, [&] {
    auto context = platform::com::MakeComObject<CefContext>();
    platform::com::ComPtr<ICefContext> result;
    if (const HRESULT hr = context.As(&result); FAILED(hr)) throw ATL::CAtlException(hr);
    // This may throw; the out pointer is still null then, and the local references release the
    // context.
    context->Initialize(ReadOptions(pOptions));
    *pCtx = result.Detach();
    return S_OK;
  });
}

HRESULT CefContextFactory::SetProcessDpiAwareness(int dpiAwareness) {
  // The cast turns negative values into large ones, so -1 fails the same test and only 0 to 2
  // pass.
  if (static_cast<unsigned>(dpiAwareness) > 2) return E_INVALIDARG;
  return dpi_.SetProcessDpiAwareness(dpiAwareness);
}

}  // namespace panehost
