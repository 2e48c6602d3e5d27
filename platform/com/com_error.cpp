/*
 * Implements an exception that owns one reference to an optional error object and turns its
 * HRESULT into readable text. Every copy counts its own reference.
 */
#include "platform/com/com_error.h"

#include <cstdio>

#include "platform/system_messages.h"
#include "platform/text_conversion.h"

_com_error::_com_error(HRESULT hr, IErrorInfo* info, bool addRef) noexcept : hr_(hr), info_(info) {
  if (info_ && addRef) info_->AddRef();
}

_com_error::_com_error(const _com_error& other) noexcept
    : _com_error(other.hr_, other.info_, true) {}

_com_error& _com_error::operator=(const _com_error& other) noexcept {
  // The new reference is taken before the old one is released, so self-assignment cannot destroy
  // the error object.
  if (other.info_) other.info_->AddRef();
  if (info_) info_->Release();
  hr_ = other.hr_;
  info_ = other.info_;
  return *this;
}

_com_error::~_com_error() {
  if (info_) info_->Release();
}

IErrorInfo* _com_error::ErrorInfo() const noexcept {
  if (info_) info_->AddRef();
  return info_;
}

std::u16string _com_error::Description() const {
  BSTR description = nullptr;
  if (!info_ || FAILED(info_->GetDescription(&description))) return {};
  // Frees the BSTR on return, after the text has been copied into the result.
  const platform::UniqueBstr owner(description);
  return std::u16string(platform::BstrView(description));
}

std::u16string _com_error::ErrorMessage() const {
  if (const auto text = platform::LookUpSystemMessage(static_cast<DWORD>(hr_))) {
    std::u16string_view message = *text;
    // Removes a single trailing LF or CR LF; earlier line breaks stay.
    if (message.ends_with(u'\n')) {
      message.remove_suffix(1);
      if (message.ends_with(u'\r')) message.remove_suffix(1);
    }
    return std::u16string(message);
  }
  const auto code = static_cast<DWORD>(hr_);
  char buffer[40];
  // The lower bound is exclusive, so numbering starts at 1: 0x8004020A gives error #10.
  if (code > 0x80040200u && code <= 0x8004FFFFu) {
    std::snprintf(buffer, sizeof buffer, "IDispatch error #%u", code - 0x80040200u);
  } else {
    std::snprintf(buffer, sizeof buffer, "Unknown error 0x%X", code);
  }
  return platform::Utf8ToUtf16(buffer);
}
