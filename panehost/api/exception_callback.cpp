#include "panehost/api/exception_callback.h"

#include "brimlowutils/error/exception_description.h"
#include "panehost/api/error_guard.h"

namespace panehost {

HRESULT ErrorCodeOf(const std::exception_ptr& error) noexcept {
  if (!error) return E_UNEXPECTED;
  // Handed to the host as a code only: the text stays in the log.
  brimlowutils::LogException("CefView: call failed", error);
  return OutcomeOf(error).code;
}

}  // namespace panehost
