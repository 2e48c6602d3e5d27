#pragma once
// _com_error: the exception that carries a failed HRESULT and, optionally, the error object the
// failing call left. Not derived from std::exception. Copies share the error object.

#include <string>

#include "platform/com/unknown.h"

class _com_error {
 public:
  // With `addRef` false the error takes over the caller's reference to `info`.
  explicit _com_error(HRESULT hr, IErrorInfo* info = nullptr, bool addRef = false) noexcept;
  _com_error(const _com_error& other) noexcept;
  _com_error& operator=(const _com_error& other) noexcept;
  ~_com_error();

  HRESULT Error() const noexcept { return hr_; }
  // A new reference to the error object, or null.
  IErrorInfo* ErrorInfo() const noexcept;
  // The error object's description; empty without one.
  std::u16string Description() const;
  // The system text for the HRESULT without its line end, or "IDispatch error #<n>" for the
  // dispatch range 0x80040201..0x8004FFFF, or "Unknown error 0x<HRESULT>".
  std::u16string ErrorMessage() const;

 private:
  HRESULT hr_;
  IErrorInfo* info_;
};
