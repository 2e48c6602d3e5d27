#pragma once
// CException: the root of the legacy exception classes that are thrown by pointer.

#include "platform/types.h"

class CException {
 public:
  virtual ~CException() = default;

  // Writes the error text, NUL-terminated and cut to `capacity` characters, into `buffer`, and the
  // help context into `helpContext` when given. Returns non-zero when it wrote a text.
  virtual BOOL ErrorText(char16_t* buffer, UINT capacity, UINT* helpContext) const {
    if (buffer && capacity > 0) buffer[0] = u'\0';
    if (helpContext) *helpContext = 0;
    return 0;
  }
};
