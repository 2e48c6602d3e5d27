#include "panehost/api/exception_callback.h"

#include <boost/system/system_error.hpp>

#include "brimlowutils/error/exception_description.h"
#include "cef/engine/cef_base.h"
#include "cef/libcef_client/cef_error_category.h"
#include "panehost/api/error_guard.h"

namespace panehost {

HRESULT ErrorCodeOf(const std::exception_ptr& error) noexcept {
  if (!error) return E_UNEXPECTED;
  // Handed to the host as a code only: the text stays in the log.
  brimlowutils::LogException("CefView: call failed", error);
  // The ends of a navigation the engine names get codes of their own; the rest, the error guard's.
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    constexpr DWORD kErrorTimeout = 1460;  // ERROR_TIMEOUT
    if (e.code().category() == cefclient::CefErrorCategory::Instance()) {
      if (e.code().value() == ERR_ABORTED) return E_ABORT;
      if (e.code().value() == ERR_TIMED_OUT) return HRESULT_FROM_WIN32(kErrorTimeout);
    }
  } catch (...) {  // logged above
  }
  return OutcomeOf(error).code;
}

}  // namespace panehost
