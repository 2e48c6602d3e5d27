#pragma once
// The error continuation of a promise whose outcome goes to a host's completion handler: the
// handler's Invoke gets the code of the error and a null second argument (view or text) when it
// has one. Codes, from rethrowing the error:
//   no exception stored      E_UNEXPECTED
//   _com_error               its code
//   std::invalid_argument    E_INVALIDARG
//   std::out_of_range        E_BOUNDS
//   std::bad_alloc           E_OUTOFMEMORY
//   the engine's ERR_ABORTED E_ABORT (a navigation cancelled, replaced, or its view gone)
//   the engine's ERR_TIMED_OUT HRESULT_FROM_WIN32(ERROR_TIMEOUT)
//   anything else            E_FAIL  (ATL exceptions and other system errors too)
// No COM error information is set. Runs on the promise's dispatcher, the main thread.

#include <exception>
#include <functional>

#include "platform/com/com_ptr.h"
#include "platform/types.h"

namespace panehost {

HRESULT ErrorCodeOf(const std::exception_ptr& error) noexcept;

template <class Handler>
std::function<void(const std::exception_ptr&)> MakeExceptionCallback(Handler* handler) {
  return [handler = platform::com::ComPtr<Handler>(handler)](const std::exception_ptr& error) {
    const HRESULT code = ErrorCodeOf(error);
    if constexpr (requires { handler->Invoke(code); }) {
      handler->Invoke(code);
    } else {
      handler->Invoke(code, nullptr);
    }
  };
}

}  // namespace panehost
