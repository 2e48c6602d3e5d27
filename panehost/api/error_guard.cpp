#include "panehost/api/error_guard.h"

#include <stdexcept>

#include "brimlowutils/error/exception_description.h"
#include "platform/com/com_error.h"
#include "platform/com/com_ptr.h"
#include "platform/text_conversion.h"

namespace panehost {

HRESULT SetErrorAndReturn(REFIID iid, HRESULT hr, std::u16string_view description) noexcept {
  if (hr == S_OK) hr = DISP_E_EXCEPTION;
  try {
    platform::com::ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Put()))) return hr;
    create->SetGUID(iid);
    const std::u16string text(description);
    create->SetDescription(text.c_str());
    platform::com::ComPtr<IErrorInfo> info;
    if (SUCCEEDED(create.As(&info))) SetErrorInfo(0, info.Get());
  } catch (const std::bad_alloc&) {
  }
  return hr;
}

HRESULT GuardedCall(REFIID iid, const std::function<HRESULT()>& body) noexcept {
  try {
    return body();
  } catch (...) {
    brimlowutils::LogException("COM method failed", std::current_exception());
    try {
      throw;
    } catch (const _com_error& e) {
      return SetErrorAndReturn(iid, e.Error(), e.ErrorMessage());
    } catch (const std::invalid_argument& e) {
      return SetErrorAndReturn(iid, E_INVALIDARG, platform::AnsiToUtf16(e.what()));
    } catch (const std::out_of_range& e) {
      return SetErrorAndReturn(iid, E_BOUNDS, platform::AnsiToUtf16(e.what()));
    } catch (const std::bad_alloc& e) {
      return SetErrorAndReturn(iid, E_OUTOFMEMORY, platform::AnsiToUtf16(e.what()));
    } catch (const std::exception& e) {
      return SetErrorAndReturn(iid, E_FAIL, platform::AnsiToUtf16(e.what()));
    } catch (...) {  // ATL::CAtlException too, on purpose (see the header)
      return SetErrorAndReturn(iid, E_FAIL, u"Unknown error");
    }
  }
}

}  // namespace panehost
