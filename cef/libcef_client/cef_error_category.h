#pragma once
// The error category of the engine's network error codes (cef_errorcode_t), so a load failure
// travels as boost::system::system_error. Safe from any thread.

#include <boost/system/error_code.hpp>
#include <string>

namespace cefclient {

class CefErrorCategory final : public boost::system::error_category {
 public:
  static const CefErrorCategory& Instance();

  const char* name() const noexcept override;
  // "CEF error <code>": the engine's own text comes with the system_error, not from the code.
  std::string message(int value) const override;
};

}  // namespace cefclient
