#pragma once
// How the parts of the registry store fail (registry internal): a Win32 code raised inside as
// RegError and returned at each call's edge, and the store's one errno translation.

#include <cerrno>
#include <exception>
#include <new>

#include <boost/log/trivial.hpp>

#include "platform/registry/registry.h"

namespace platform::registry {

struct RegError {
  LSTATUS code;
};

[[noreturn]] inline void Fail(LSTATUS code) { throw RegError{code}; }

// The one errno translation of the store.
inline LSTATUS FromErrno(int error, LSTATUS otherwise) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return otherwise;
  }
}

// Runs a call of the store, turning what it throws into the call's result.
template <typename Call>
LSTATUS Guard(Call&& call) noexcept {
  try {
    return call();
  } catch (const RegError& e) {
    return e.code;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::exception& e) {
    BOOST_LOG_TRIVIAL(error) << "registry: " << e.what();
    return ERROR_CANTREAD;
  }
}

}  // namespace platform::registry
