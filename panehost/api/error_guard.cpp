/*
 * Runs a COM method's body and turns whatever it throws into a code plus COM error information.
 * GuardedCall logs the exception, OutcomeOf picks code and text, and SetErrorAndReturn leaves the
 * text for the calling thread and hands the code back. All three are noexcept, so an exception
 * that got past their own handlers would end the process.
 */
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
    // The description is optional: when it cannot be built, the caller still gets the code.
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

ErrorOutcome OutcomeOf(const std::exception_ptr& error) noexcept {
  try {
    // The outer try is needed because an exception thrown inside a handler, here by the text
    // conversion, skips that handler's siblings.
    try {
      std::rethrow_exception(error);
    } catch (const _com_error& e) {
      return {e.Error() == S_OK ? DISP_E_EXCEPTION : e.Error(), e.ErrorMessage()};
    } catch (const std::invalid_argument& e) {
      // The specific types must stand before std::exception, their base, or they would all end as
      // E_FAIL.
      return {E_INVALIDARG, platform::AnsiToUtf16(e.what())};
    } catch (const std::out_of_range& e) {
      return {E_BOUNDS, platform::AnsiToUtf16(e.what())};
    } catch (const std::bad_alloc& e) {
      return {E_OUTOFMEMORY, platform::AnsiToUtf16(e.what())};
    } catch (const std::exception& e) {
      return {E_FAIL, platform::AnsiToUtf16(e.what())};
    } catch (...) {  // ATL::CAtlException too, on purpose (see the header)
      return {E_FAIL, u"Unknown error"};
    }
  } catch (const std::bad_alloc&) {  // no room for the description
    return {E_OUTOFMEMORY, {}};
  }
}

HRESULT GuardedCall(REFIID iid, const std::function<HRESULT()>& body) noexcept {
  try {
    // A failure code the body returns, rather than throws, passes through unlogged and without
    // error information.
    return body();
  } catch (...) {
    brimlowutils::LogException("COM method failed", std::current_exception());
    const ErrorOutcome outcome = OutcomeOf(std::current_exception());
    return SetErrorAndReturn(iid, outcome.code, outcome.description);
  }
}

}  // namespace panehost
