#include "panehost/api/exception_callback.h"

#include <new>
#include <stdexcept>

#include "brimlowutils/error/exception_description.h"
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
  } catch (...) {
    return E_FAIL;
  }
}

}  // namespace panehost
