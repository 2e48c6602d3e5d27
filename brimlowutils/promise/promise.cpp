/*
 * Hands promise continuations to their dispatcher and detects when one runs in place on the same
 * thread. PostContinuation links a DispatchScope into a thread-local list while Dispatch runs.
 * EnterTaskOfObject and LockPromise search that list by promise address: the first tells a task
 * that its lock is already held, the second refuses to lock again.
 */
#include "brimlowutils/promise/promise.h"

#include <chrono>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "brimlowutils/error/exception_description.h"

namespace brimlowutils::detail {
namespace {

constexpr auto kPostRetryDelay = std::chrono::milliseconds(300);

// One PostContinuation in progress on this thread; they nest when a continuation run in place settles
// another promise.
struct DispatchScope {
  const void* object;
  bool taskStarted;
  DispatchScope* outer;
};
thread_local DispatchScope* t_innermostScope = nullptr;

const char* InvokeContext(ContinuationKind kind) {
  switch (kind) {
    case ContinuationKind::kThen:
      return "brimlowutils::promise::PromiseObject::InvokeThen";
    case ContinuationKind::kCatch:
      return "brimlowutils::promise::PromiseObject::InvokeCatch";
    case ContinuationKind::kCancel:
      break;
  }
  return "brimlowutils::promise::PromiseObject::InvokeCancel";
}

}  // namespace

void ThrowSecondContinuation(ContinuationKind kind) {
  switch (kind) {
    case ContinuationKind::kThen:
      throw std::logic_error("Cannot call Then twice (implementation limitation)");
    case ContinuationKind::kCatch:
      throw std::logic_error("Cannot call Catch twice (implementation limitation)");
    case ContinuationKind::kCancel:
      break;
  }
  throw std::logic_error("Cannot call DoOnCancel twice (implementation limitation)");
}

bool EnterTaskOfObject(const void* object) {
  for (DispatchScope* scope = t_innermostScope; scope; scope = scope->outer) {
    if (scope->object == object) {
      scope->taskStarted = true;
      return true;
    }
  }
  return false;
}

std::unique_lock<std::mutex> LockPromise(std::mutex& lock, const void* object) {
  // The whole list is searched: if A's continuation settles B in place, B's scope is innermost,
  // yet a call back into A must still be caught.
  for (const DispatchScope* scope = t_innermostScope; scope; scope = scope->outer) {
    if (scope->object == object) {
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
  }
  return std::unique_lock(lock);
}

void PostContinuation(const void* object, const std::weak_ptr<concurrency::IDispatcher>& dispatcher,
                      bool& dispatched, const std::function<void()>& task, ContinuationKind kind) {
  while (!dispatched) {
    // Locked afresh on each round, so a dispatcher destroyed between retries ends the loop with
    // dispatched still false.
    const auto target = dispatcher.lock();
    if (!target) return;
    DispatchScope scope{object, false, t_innermostScope};
    t_innermostScope = &scope;
    try {
      target->Dispatch(task);
      t_innermostScope = scope.outer;
      dispatched = true;
    } catch (...) {
      // The scope lives on this stack frame, so it is unlinked on both paths before anything else
      // happens.
      t_innermostScope = scope.outer;
      if (scope.taskStarted) {
        // The dispatcher ran the task in place and the continuation threw. It is spent already, so
        // posting it again could only fail again.
        dispatched = true;
        LogException(InvokeContext(kind), std::current_exception());
        return;
      }
      // The task never started, so it is still intact and can be posted again; the caller's
      // promise lock stays held during the wait.
      std::this_thread::sleep_for(kPostRetryDelay);
    }
  }
}

ContinuationInvoker::ContinuationInvoker(const std::weak_ptr<concurrency::IDispatcher>& source,
                                         std::weak_ptr<concurrency::IDispatcher> target)
    : target_(std::move(target)), immediate_(source.lock() == target_.lock()) {}

}  // namespace brimlowutils::detail
