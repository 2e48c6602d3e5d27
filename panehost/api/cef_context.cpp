#include "panehost/api/cef_context.h"

#include "panehost/api/error_guard.h"

namespace panehost {

CefContext::CefContext() = default;

void CefContext::Initialize(CacheLocation cache) { cache_ = std::move(cache); }

HRESULT CefContext::CreateView(OLE_HANDLE, CefViewOptions, VARIANT_BOOL foregroundMode,
                               ICefContextCreateViewCompletedHandler* handler) {
  if (foregroundMode != VARIANT_TRUE && foregroundMode != VARIANT_FALSE) return E_INVALIDARG;
  if (!handler) return E_POINTER;
  return SetErrorAndReturn(ICefContext::iid, E_NOTIMPL, u"The browser engine is not available yet");
}

}  // namespace panehost
