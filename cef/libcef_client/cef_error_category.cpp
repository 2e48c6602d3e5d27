/*
 * Keeps one shared instance, because error codes compare categories by address; value -105, for
 * example, reads "CEF error -105".
 */
#include "cef/libcef_client/cef_error_category.h"

namespace cefclient {

const CefErrorCategory& CefErrorCategory::Instance() {
  static const CefErrorCategory instance;
  return instance;
}

const char* CefErrorCategory::name() const noexcept { return "cef"; }

std::string CefErrorCategory::message(int value) const { return "CEF error " + std::to_string(value); }

}  // namespace cefclient
