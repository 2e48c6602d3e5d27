#include "panehost/api/exception_callback.h"

#include <new>
#include <stdexcept>

#include <boost/system/system_error.hpp>

#include "brimlowutils/error/exception_description.h"
#include "cef/engine/cef_base.h"
#include "cef/libcef_client/cef_error_category.h"
#include "platform/com/com_error.h"

namespace panehost {

HRESULT ErrorCodeOf(const std::exception_ptr& error) noexcept {
  if (!error) return E_UNEXPECTED;
  // Handed to the host as a code only: the text stays in the log.
  brimlowutils::LogException("CefView: call failed", error);
  try {
    std::rethrow_exception(error);
  } catch (const _com_error& e) {
    return e.Error();
  } catch (const std::invalid_argument&) {
    return E_INVALIDARG;
  } catch (const std::out_of_range&) {
    return E_BOUNDS;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (const boost::system::system_error& e) {
    constexpr DWORD kErrorTimeout = 1460;  // ERROR_TIMEOUT
    if (e.code().category() == cefclient::CefErrorCategory::Instance()) {
      if (e.code().value() == ERR_ABORTED) return E_ABORT;
      if (e.code().value() == ERR_TIMED_OUT) return HRESULT_FROM_WIN32(kErrorTimeout);
    }
    return E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace panehost
