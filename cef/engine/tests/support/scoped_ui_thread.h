#pragma once
// For unit tests of UI-thread code that run without the engine: while a ScopedUiThread lives, its
// constructing thread counts as TID_UI, so the code's thread assertions hold there. The engine
// must not run meanwhile (once it runs, only its own thread is TID_UI).

namespace cefengine::testing {

class ScopedUiThread {
 public:
  ScopedUiThread();
  ~ScopedUiThread();
  ScopedUiThread(const ScopedUiThread&) = delete;
  ScopedUiThread& operator=(const ScopedUiThread&) = delete;
};

}  // namespace cefengine::testing
