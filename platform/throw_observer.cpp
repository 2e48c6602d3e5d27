// Interposes the C++ runtime's __cxa_throw. A program linking this library defines the symbol
// itself, so the dynamic linker binds every throw in the process (shared libraries included) here
// first; the runtime's own entry point (or a sanitizer's) is found with dlsym(RTLD_NEXT).

#include "platform/throw_observer.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>

namespace platform {
namespace {

std::atomic<ThrowObserver> g_observer{nullptr};
thread_local bool t_observing = false;

}  // namespace

ThrowObserverHandle::ThrowObserverHandle(ThrowObserverHandle&& other) noexcept
    : observer_(std::exchange(other.observer_, nullptr)) {}

ThrowObserverHandle& ThrowObserverHandle::operator=(ThrowObserverHandle&& other) noexcept {
  if (this != &other) {
    Reset();
    observer_ = std::exchange(other.observer_, nullptr);
  }
  return *this;
}

void ThrowObserverHandle::Reset() noexcept {
  if (!observer_) return;
  ThrowObserver expected = std::exchange(observer_, nullptr);
  g_observer.compare_exchange_strong(expected, nullptr);
}

ThrowObserverHandle AddThrowObserver(ThrowObserver observer) {
  if (!observer) throw std::invalid_argument("null throw observer");
  ThrowObserver expected = nullptr;
  if (!g_observer.compare_exchange_strong(expected, observer)) {
    throw std::logic_error("a throw observer is already installed");
  }
  return ThrowObserverHandle(observer);
}

}  // namespace platform

// Declared as the compiler declares it for throw expressions; `type` is the std::type_info.
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*)) {
  using Throw = void (*)(void*, void*, void (*)(void*));
  static const auto next = reinterpret_cast<Throw>(dlsym(RTLD_NEXT, "__cxa_throw"));
  if (!next) {
    std::fputs("__cxa_throw: the C++ runtime's entry point is missing\n", stderr);
    std::abort();
  }
  if (const auto observer = platform::g_observer.load(std::memory_order_acquire);
      observer && !platform::t_observing) {
    platform::t_observing = true;
    observer(object, *static_cast<const std::type_info*>(type));
    platform::t_observing = false;
  }
  next(object, type, destroy);
  __builtin_unreachable();
}
