#pragma once
// A function of a separate shared library, so tests see throws made outside the executable.

namespace thrower {

[[noreturn]] void ThrowRuntimeError(const char* what);

}  // namespace thrower
