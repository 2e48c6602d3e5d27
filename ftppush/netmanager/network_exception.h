#pragma once
// What a failed step of the FTP transport throws: the WinINet-style error text and, when the server
// refused a command, the server's reply. Both travel by value from the worker to the UI thread.

#include <stdexcept>
#include <string>

#include "platform/types.h"

namespace netmanager {

class NetworkException : public std::runtime_error {
 public:
  // `code` is a WinINet or system error code; `response` the server's last reply, kept only for
  // ERROR_INTERNET_EXTENDED_ERROR (the only code whose detail is the server's).
  NetworkException(DWORD code, const std::u16string& response);

  DWORD Code() const { return code_; }
  // The text for the code, empty for code 0 with a response.
  const std::u16string& ErrorText() const { return errorText_; }
  const std::u16string& ResponseText() const { return responseText_; }

 private:
  DWORD code_;
  std::u16string errorText_;
  std::u16string responseText_;
};

// Opening a remote file for writing failed; the engine retries the whole job in active mode.
class NetworkExceptionOpenFile : public NetworkException {
 public:
  explicit NetworkExceptionOpenFile(const NetworkException& cause) : NetworkException(cause) {}
};

}  // namespace netmanager
