#include "brimlowutils/error/first_chance_trace.h"

#include <boost/log/trivial.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "brimlowutils/error/ensure_utf8.h"
#include "brimlowutils/error/exception_text.h"
#include "brimlowutils/error/legacy_exception.h"
#include "platform/com/com_error.h"
#include "platform/text_conversion.h"

namespace brimlowutils {
namespace {

// The address a `catch (Catch&)` clause would bind for `object` thrown as `thrown`, or null.
// For pointer types this is the pointer's value, as the C++ runtime's personality routine does.
template <typename Catch>
const void* Probe(void* object, const std::type_info& thrown) {
  void* adjusted = thrown.__is_pointer_p() ? *static_cast<void**>(object) : object;
  return typeid(Catch).__do_catch(&thrown, &adjusted, 1) ? adjusted : nullptr;
}

std::string Utf8Of(std::string_view text) { return EnsureUtf8(text.data(), text.size()); }

std::string ThrownObjectLine(void* object, const std::type_info& type) {
  std::string line = detail::ReadableTypeName(type);
  if (const void* e = Probe<std::exception>(object, type)) {
    return line + ", what=" + Utf8Of(static_cast<const std::exception*>(e)->what());
  }
  if (const void* e = Probe<_com_error>(object, type)) {
    return line + ", " + detail::ComErrorText(*static_cast<const _com_error*>(e));
  }
  if (const void* e = Probe<ILegacyException>(object, type)) {
    return line + ", what=" + Utf8Of(static_cast<const ILegacyException*>(e)->Message());
  }
  if (const void* s = Probe<std::string>(object, type)) {
    return line + ", what=" + Utf8Of(*static_cast<const std::string*>(s));
  }
  if (const void* s = Probe<std::u16string>(object, type)) {
    return line + ", what=" + platform::Utf16ToUtf8(*static_cast<const std::u16string*>(s));
  }
  if (const void* s = Probe<const char*>(object, type)) {
    return line + ", what=" + Utf8Of(static_cast<const char*>(s));
  }
  if (const void* s = Probe<const char16_t*>(object, type)) {
    return line + ", what=" + platform::Utf16ToUtf8(static_cast<const char16_t*>(s));
  }
  return line;
}

// Runs on the throwing thread.
void TraceThrow(void* object, const std::type_info& type) noexcept {
  try {
    BOOST_LOG_TRIVIAL(error) << "exception thrown: " << ThrownObjectLine(object, type);
  } catch (const std::exception& e) {
    // The log itself failed; standard error is the debugger output on this port.
    std::fprintf(stderr, "first-chance exception trace failed: %s\n", e.what());
  } catch (...) {
    std::fputs("first-chance exception trace failed\n", stderr);
  }
}

}  // namespace

platform::ThrowObserverHandle InstallFirstChanceExceptionTrace() {
  return platform::AddThrowObserver(&TraceThrow);
}

}  // namespace brimlowutils
