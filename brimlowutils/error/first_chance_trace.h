#pragma once
// The first-chance exception trace: while installed, every C++ throw in the process writes one
// record at error severity through the trivial logger, before anything catches it:
//   "exception thrown: <type>[, what=<text>]"
// (a _com_error adds its description and HRESULT instead of what=). Throws made while writing
// the record are not traced. The trace never changes how an exception is handled.

#include "platform/throw_observer.h"

namespace brimlowutils {

// Throws std::logic_error while another throw observer is installed. The trace stays installed
// until the handle is reset or destroyed.
[[nodiscard]] platform::ThrowObserverHandle InstallFirstChanceExceptionTrace();

}  // namespace brimlowutils
