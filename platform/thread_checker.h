#pragma once
// Debug-build checks of the rules a header states: conditions that must hold and the thread an
// object belongs to. A failed check names its place on standard error and aborts, since the
// program is already in a state its code does not expect.
//
// - BRIMLOW_DCHECK(condition) evaluates the condition only where checks are on: debug builds
//   (no NDEBUG) or builds that define BRIMLOW_DCHECK_ALWAYS_ON. Elsewhere it compiles away,
//   condition included.
// - platform::ThreadChecker is a member of a class bound to one thread: it binds to the thread
//   that constructs it (or, after DetachFromThread, to the next thread that checks it).
//   DCHECK_CALLED_ON_VALID_THREAD(checker) asserts that the caller is that thread. With checks
//   off the member is empty and the macro compiles away.

#include <atomic>
#include <thread>

#if !defined(NDEBUG) || defined(BRIMLOW_DCHECK_ALWAYS_ON)
#define BRIMLOW_DCHECK_IS_ON 1
#else
#define BRIMLOW_DCHECK_IS_ON 0
#endif

namespace platform {

[[noreturn]] void DCheckFailed(const char* condition, const char* file, int line);

#if BRIMLOW_DCHECK_IS_ON

class ThreadChecker {
 public:
  ThreadChecker() : thread_(std::this_thread::get_id()) {}

  // True on the bound thread; binds a detached checker to the caller.
  bool CalledOnValidThread() const {
    auto expected = std::thread::id();
    auto const self = std::this_thread::get_id();
    return thread_.compare_exchange_strong(expected, self) || expected == self;
  }

  // The object moves to another thread: the next check binds it there.
  void DetachFromThread() { thread_.store(std::thread::id()); }

 private:
  mutable std::atomic<std::thread::id> thread_;
};

#else

class ThreadChecker {
 public:
  bool CalledOnValidThread() const { return true; }
  void DetachFromThread() {}
};

#endif

}  // namespace platform

#if BRIMLOW_DCHECK_IS_ON
#define BRIMLOW_DCHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::platform::DCheckFailed(#condition, __FILE__, __LINE__))
#else
#define BRIMLOW_DCHECK(condition) static_cast<void>(sizeof(static_cast<bool>(condition)))
#endif

#define DCHECK_CALLED_ON_VALID_THREAD(checker) BRIMLOW_DCHECK((checker).CalledOnValidThread())
