#pragma once
// The calling thread's message loop as an IEventLoop: Run pumps the thread's messages (windows,
// deferred tasks, timers) until WM_QUIT. A loop runs at most once: Quit before Run makes Run return
// 0 at once, and there is no way back.
//
// Thread: construct and Run on the loop's thread; Quit from any thread.

#include <atomic>
#include <cstdint>

#include "brimlowutils/concurrency/event_loop.h"
#include "platform/thread_checker.h"
#include "platform/types.h"

namespace brimlowutils::concurrency {

class CWindowsMessageLoop : public IEventLoop {
 public:
  // Records the calling thread and makes sure it has a message queue, so an early Quit reaches it.
  CWindowsMessageLoop();
  CWindowsMessageLoop(const CWindowsMessageLoop&) = delete;
  CWindowsMessageLoop& operator=(const CWindowsMessageLoop&) = delete;

  // Returns the wParam of the WM_QUIT that ended it, or 0 when it did not start.
  int Run() override;
  // Posts WM_QUIT (exit code 0) to the thread if the loop is running.
  void Quit() override;

 private:
  static constexpr std::int32_t kIdle = 0;
  static constexpr std::int32_t kRunning = 1;
  static constexpr std::int32_t kQuitRequested = 2;

  std::atomic<std::int32_t> state_{kIdle};
  const DWORD thread_;
  platform::ThreadChecker threadChecker_;  // the loop's thread
};

}  // namespace brimlowutils::concurrency
