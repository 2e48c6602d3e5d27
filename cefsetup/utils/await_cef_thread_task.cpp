#include "cefsetup/utils/await_cef_thread_task.h"

#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "cef/engine/cef_app.h"
#include "cef/engine/cef_closure_task.h"
#include "platform/message_loop.h"

namespace cefsetup::utils {
namespace {

// Shared by the waiting thread and the posted task. The waiter abandons the work only while it is
// still queued, so work never runs after its caller gave up on it.
struct AwaitedWork {
  enum class State { kQueued, kRunning, kFinished, kDropped, kAbandoned };

  std::mutex lock;
  State state = State::kQueued;
  std::exception_ptr error;
  DWORD waiter = 0;

  // Moves on from `from` only; wakes the waiter's loop so it looks at its condition again.
  bool Settle(State from, State to, std::exception_ptr thrown = nullptr) {
    {
      std::lock_guard guard(lock);
      if (state != from) return false;
      state = to;
      error = std::move(thrown);
    }
    if (to != State::kRunning) PostThreadMessageW(waiter, WM_NULL, 0, 0);
    return true;
  }
  bool Ended() {
    std::lock_guard guard(lock);
    return state == State::kFinished || state == State::kDropped;
  }
};

void AwaitCefThreadTask(CefThreadId thread, const std::function<void()>& fn, std::chrono::milliseconds timeout) {
  if (CefCurrentlyOn(thread)) {
    fn();
    return;
  }
  MSG peeked{};
  PeekMessageW(&peeked, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue the wake is posted to
  auto work = std::make_shared<AwaitedWork>();
  work->waiter = GetCurrentThreadId();
  // A task the engine drops unrun (it stopped meanwhile) ends the wait too.
  std::shared_ptr<void> dropped(nullptr, [work](void*) { work->Settle(AwaitedWork::State::kQueued, AwaitedWork::State::kDropped); });
  const bool posted = CefPostTask(thread, CefCreateClosureTask([fn, work, dropped = std::move(dropped)] {
    if (!work->Settle(AwaitedWork::State::kQueued, AwaitedWork::State::kRunning)) return;  // abandoned
    std::exception_ptr error;
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
    work->Settle(AwaitedWork::State::kRunning, AwaitedWork::State::kFinished, error);
  }));
  if (!posted) throw std::runtime_error("cannot post CEF thread task");

  const auto ended = [&work] { return work->Ended(); };
  if (!platform::PumpMessagesKeepingQuit(ended, std::chrono::steady_clock::now() + timeout)) {
    if (work->Settle(AwaitedWork::State::kQueued, AwaitedWork::State::kAbandoned)) {
      throw CefThreadTimeout("the engine's thread did not take a task within " + std::to_string(timeout.count()) +
                             " ms; the task is dropped");
    }
    platform::PumpMessagesKeepingQuit(ended, std::nullopt);  // started: it may use our stack
  }
  std::lock_guard guard(work->lock);
  if (work->state == AwaitedWork::State::kDropped) throw std::runtime_error("cannot post CEF thread task");
  if (work->error) std::rethrow_exception(work->error);
}

}  // namespace

void AwaitCefThreadTask(const std::function<void()>& fn, std::chrono::milliseconds timeout) {
  AwaitCefThreadTask(TID_UI, fn, timeout);
}

}  // namespace cefsetup::utils
