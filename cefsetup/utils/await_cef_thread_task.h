#pragma once
// Runs work on the engine's UI thread and waits for it. Called on that thread, the work runs at
// once. Called on any other thread, that thread keeps pumping its own messages (windows, deferred
// tasks, incoming calls) until the work is done, so callers must tolerate re-entrance; no lock
// may be held across the call. The wait ends on its own work only: a WM_QUIT that arrives meanwhile
// is kept for the thread's outer loop, so waits nested on one thread never end each other.

#include <chrono>
#include <functional>
#include <stdexcept>

namespace cefsetup::utils {

// The UI thread did not start the work in time; the work will never run.
class CefThreadTimeout : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr std::chrono::milliseconds kAwaitCefThreadTimeout = std::chrono::seconds(30);

// Rethrows what fn threw. Throws std::runtime_error "cannot post CEF thread task" when the engine
// does not run, or when it stopped before running the work; CefThreadTimeout when the UI thread had
// not started the work within `timeout`. Work that has started is waited for to its end, however
// long: it may use the caller's stack.
void AwaitCefThreadTask(const std::function<void()>& fn, std::chrono::milliseconds timeout = kAwaitCefThreadTimeout);

}  // namespace cefsetup::utils
