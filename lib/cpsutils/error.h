#pragma once
// The error ftppush raises for its own failures (a local file that cannot be opened): a message for
// the user and the place in the source that raised it.

#include <source_location>
#include <stdexcept>
#include <string>

namespace cpsutils {

class error : public std::runtime_error {
 public:
  explicit error(std::u16string message, std::source_location where = std::source_location::current());

  // The text shown to the user.
  const std::u16string& message() const { return message_; }
  const std::source_location& where() const { return where_; }

 private:
  std::u16string message_;
  std::source_location where_;
};

}  // namespace cpsutils
