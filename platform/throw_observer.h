#pragma once
// First-chance notification of C++ throws: every `throw` in the process (shared libraries
// included) reports the thrown object and its type to the installed observer on the throwing
// thread, before the search for a catch clause starts. The observer cannot change what happens
// to the exception. A throw inside the observer, on the same thread, is not reported.
// Calls may come from any thread.

#include <typeinfo>

namespace platform {

using ThrowObserver = void (*)(void* object, const std::type_info& type) noexcept;

// Keeps one observer installed; destroying or resetting it removes the observer.
class ThrowObserverHandle {
 public:
  ThrowObserverHandle() = default;
  ThrowObserverHandle(ThrowObserverHandle&& other) noexcept;
  ThrowObserverHandle& operator=(ThrowObserverHandle&& other) noexcept;
  ~ThrowObserverHandle() { Reset(); }

  void Reset() noexcept;
  explicit operator bool() const noexcept { return observer_ != nullptr; }

 private:
  friend ThrowObserverHandle AddThrowObserver(ThrowObserver observer);
  explicit ThrowObserverHandle(ThrowObserver observer) noexcept : observer_(observer) {}

  ThrowObserver observer_ = nullptr;
};

// One observer at a time: throws std::logic_error while another is installed.
[[nodiscard]] ThrowObserverHandle AddThrowObserver(ThrowObserver observer);

}  // namespace platform
