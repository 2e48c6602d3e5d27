#pragma once
// The deferred task queue of a thread, served by a message-only window on that thread: each posted
// task posts one WM_USER, and the first WM_USER to arrive runs every task queued by then (and those
// queued while it runs). The other messages find the queue empty and do nothing.
//
// Thread-safety:
// 1. Construct on the thread whose message loop will run the tasks (the owner thread).
// 2. PostTask and the dispatcher's Dispatch may be called from any thread and never block on a
//    running task.
// 3. A task that throws is logged; the next one runs.
// 3a. While a task waits in a loop of its own (a cross-process call, a wait for another thread),
//     that loop runs the next tasks, up to kMaxNestedTasks waiting tasks deep; deeper, the next
//     task starts once a waiting one returned. ExecutePendingTasks, called by a task, runs the
//     queued tasks inside it whatever the depth.
// 4. When the last owner goes (the manager or a dispatcher from GetDispatcher), the tasks still
//    queued run first, then the window is destroyed; weak dispatchers expire then. If the last
//    owner goes on another thread, that happens on the owner thread's next pass through its loop.

#include <functional>
#include <memory>

#include "brimlowutils/concurrency/deferred_task_manager.h"

namespace brimlowutils::concurrency {

class CNonBlockingTaskManager : public IDeferredTaskManager {
 public:
  // Throws std::runtime_error "Failed to create message only window".
  // Tasks that may wait on the owner thread's stack at once (3a).
  static constexpr int kMaxNestedTasks = 32;

  CNonBlockingTaskManager();

  void PostTask(const std::function<void()>& task) override;
  bool ExecutePendingTasks() override;
  std::shared_ptr<IDispatcher> GetDispatcher() override;
  DWORD GetThreadId() const override;

 private:
  class Impl;
  std::shared_ptr<Impl> impl_;  // deleted through Impl::Shutdown
};

}  // namespace brimlowutils::concurrency
