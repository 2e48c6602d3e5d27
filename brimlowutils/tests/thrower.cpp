/*
 * Throws std::runtime_error with a copy of `what`, never null.
 */
#include "brimlowutils/tests/thrower.h"

#include <stdexcept>

namespace thrower {

void ThrowRuntimeError(const char* what) { throw std::runtime_error(what); }

}  // namespace thrower
