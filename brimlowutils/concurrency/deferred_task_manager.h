#pragma once
// A thread's queue of deferred tasks. Posting never runs a task on the spot: tasks run later on the
// thread that made the queue, one at a time, in the order they were posted (per posting thread),
// from whatever message loop that thread runs.

#include <functional>
#include <memory>

#include "brimlowutils/concurrency/dispatcher.h"
#include "platform/types.h"

namespace brimlowutils::concurrency {

class IDeferredTaskManager {
 public:
  // Queues `task`, as the dispatcher's Dispatch does. Any thread.
  virtual void PostTask(const std::function<void()>& task) = 0;
  // Runs the calling thread's message loop until the queue is empty; returns whether it held any
  // task when called. On the owner thread.
  virtual bool ExecutePendingTasks() = 0;
  // The queue as a dispatcher; the pointer shares ownership of the queue. Any thread.
  virtual std::shared_ptr<IDispatcher> GetDispatcher() = 0;
  // The id (GetCurrentThreadId) of the thread that made the queue. Any thread.
  virtual DWORD GetThreadId() const = 0;
  virtual ~IDeferredTaskManager() = default;
};

}  // namespace brimlowutils::concurrency
