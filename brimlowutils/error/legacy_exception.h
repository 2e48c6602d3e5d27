#pragma once
// The interface of older exception types that are not derived from std::exception.

#include <string>

namespace brimlowutils {

class ILegacyException {
 public:
  virtual ~ILegacyException() = default;
  virtual std::string Message() const = 0;
};

}  // namespace brimlowutils
