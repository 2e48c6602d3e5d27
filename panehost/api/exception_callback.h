#pragma once
// The error continuation of a promise whose outcome goes to a host's completion handler: the
// handler's Invoke gets the code of the error and a null second argument (view or text) when it
// has one: E_UNEXPECTED when no exception is stored, E_ABORT for the engine's ERR_ABORTED (a
// navigation cancelled, replaced, or its view gone), HRESULT_FROM_WIN32(ERROR_TIMEOUT) for its
// ERR_TIMED_OUT, else the code the error guard's table gives the error (error_guard.h). No COM
// error information is set. Runs on the promise's dispatcher, the main thread.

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
