#pragma once
// The error type of ftppush: a wide message meant for the user, and where it was raised.

#include <exception>
#include <source_location>
#include <string>
#include <utility>

#include "platform/text_conversion.h"

namespace cpsutils {

class error : public std::exception {
 public:
  explicit error(std::u16string message, std::source_location where = std::source_location::current())
      : message_(std::move(message)), what_(platform::Utf16ToUtf8(message_)), where_(where) {}

  const char* what() const noexcept override { return what_.c_str(); }
  const std::u16string& message() const noexcept { return message_; }
  const std::source_location& where() const noexcept { return where_; }

 private:
  std::u16string message_;
  std::string what_;
  std::source_location where_;
};

}  // namespace cpsutils
