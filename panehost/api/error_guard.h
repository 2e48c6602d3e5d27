#pragma once
// The error guard of the server's COM methods: runs a method body and turns an escaping exception
// into the returned HRESULT and COM error information (description from the exception, GUID the
// method's interface):
//   _com_error               its code                 its error message
//   std::invalid_argument    E_INVALIDARG             what()
//   std::out_of_range        E_BOUNDS                 what()
//   std::bad_alloc           E_OUTOFMEMORY            what()
//   other std::exception     E_FAIL                   what()
//   anything else            E_FAIL                   "Unknown error"
// ATL::CAtlException deliberately falls into the last row: the caller gets E_FAIL, not the code it
// carries; that code reaches the log only.
// what() is read in the ANSI code page. A code of 0 is returned as DISP_E_EXCEPTION.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include "platform/guid.h"
#include "platform/types.h"

namespace panehost {

HRESULT GuardedCall(REFIID iid, const std::function<HRESULT()>& body) noexcept;

// The code and description the table above gives `error` (not null).
struct ErrorOutcome {
  HRESULT code;
  std::u16string description;
};
ErrorOutcome OutcomeOf(const std::exception_ptr& error) noexcept;

// Leaves error information (description, GUID `iid`) for the caller and returns `hr`.
HRESULT SetErrorAndReturn(REFIID iid, HRESULT hr, std::u16string_view description) noexcept;

}  // namespace panehost
