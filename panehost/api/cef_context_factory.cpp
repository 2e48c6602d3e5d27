#include "panehost/api/cef_context_factory.h"

#include <stdexcept>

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
  if (SysStringLen(name) == 0) throw std::invalid_argument("Cannot parse cef environment options");
  // Used as it is: no trimming, no check of path characters.
  return {std::u16string(platform::BstrView(name))};
}

HRESULT CefContextFactory::CreateContext(ICefEnvironmentOptions* pOptions, ICefContext** pCtx) {
  if (!pCtx) return E_POINTER;
  *pCtx = nullptr;
  return GuardedCall(ICefContextFactory::iid, [&] {
    auto context = platform::com::MakeComObject<CefContext>();
    platform::com::ComPtr<ICefContext> result;
    if (const HRESULT hr = context.As(&result); FAILED(hr)) throw ATL::CAtlException(hr);
    context->Initialize(ReadOptions(pOptions));
    *pCtx = result.Detach();
    return S_OK;
  });
}

HRESULT CefContextFactory::SetProcessDpiAwareness(int dpiAwareness) {
  if (static_cast<unsigned>(dpiAwareness) > 2) return E_INVALIDARG;
  return dpi_.SetProcessDpiAwareness(dpiAwareness);
}

}  // namespace panehost
