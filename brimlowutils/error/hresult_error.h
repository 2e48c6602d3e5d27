#pragma once
// Failed HRESULTs as exceptions, and the texts the system shows for HRESULTs and Win32 codes.
// Safe from any thread.

#include <boost/system/error_code.hpp>
#include <string>

#include "platform/types.h"

namespace brimlowutils {

// The "hresult" error category: values are HRESULTs; a message reads "0x80004005: <system text>".
class ErrorCategory : public boost::system::error_category {
 public:
  static const ErrorCategory& Instance();

  const char* name() const noexcept override;
  std::string message(int value) const override;
};

// Throws boost::system::system_error carrying `hr` in the "hresult" category, with `context`
// followed by ": " and the description of the thread's COM error object when there is one.
// Takes the thread's error object.
[[noreturn]] void ThrowHResult(HRESULT hr, const std::string& context);
[[noreturn]] void ThrowHResult(HRESULT hr, const char* context);

// The system text for `code` without its line ends and one final full stop, or "Unknown error".
std::u16string FormatSystemMessage(DWORD code);

}  // namespace brimlowutils
