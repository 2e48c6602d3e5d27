#pragma once
// Where a task runs. Asynchronous results never run their continuations in the call stack that
// produced them; they hand them to a dispatcher instead.

#include <functional>
#include <memory>

namespace brimlowutils::concurrency {

class IDispatcher {
 public:
  virtual ~IDispatcher() = default;
  // Runs or queues `task`; a dispatcher that keeps it past the call stores a copy.
  virtual void Dispatch(const std::function<void()>& task) = 0;
};

// Runs each task at once on the calling thread; the task's exceptions reach the caller.
class ImmediateDispatcher : public IDispatcher {
 public:
  void Dispatch(const std::function<void()>& task) override;
};

// The process-wide immediate dispatcher, made on first use from any thread.
std::shared_ptr<IDispatcher> GetImmediateDispatcher();

}  // namespace brimlowutils::concurrency
