#include "brimlowutils/concurrency/non_blocking_task_manager.h"

#include <atomic>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "brimlowutils/error/exception_description.h"
#include "platform/message_loop.h"
#include "platform/thread_checker.h"
#include "platform/window_impl.h"

namespace brimlowutils::concurrency {
namespace {

// Posted to the window when the last owner went on another thread: drain and destroy there.
constexpr UINT kShutdownMessage = WM_USER + 1;

}  // namespace

// The window, the task runs and the shutdown live on the owner thread; Dispatch comes from any
// thread and touches only the locked queue and PostMessageW.
class CNonBlockingTaskManager::Impl final : public platform::WindowImpl, public IDispatcher {
 public:
  Impl() : ownerThread_(GetCurrentThreadId()) {
    if (!Create()) throw std::runtime_error("Failed to create message only window");
  }

  void Dispatch(const std::function<void()>& task) override {
    {
      std::lock_guard lock(lock_);
      queue_.push_back(task);
      hasTasks_.store(true, std::memory_order_relaxed);
    }
    PostMessageW(hwnd(), WM_USER, 0, 0);
  }

  bool ExecutePendingTasks() {
    DCHECK_CALLED_ON_VALID_THREAD(ownerChecker_);
    std::unique_lock lock(lock_);
    if (queue_.empty()) return false;
    // Fails only when the owner thread's queue has gone with its thread: nothing could pump it.
    if (!PostMessageW(hwnd(), WM_USER, 0, 0)) return true;
    // Asked for by the running task itself: the tasks may run here, whatever the depth.
    const int outerDrainDepth = std::exchange(drainDepth_, running_);
    lock.unlock();
    platform::PumpMessagesKeepingQuit(
        [this] {
          std::lock_guard check(lock_);
          return queue_.empty();
        },
        std::nullopt);
    drainDepth_ = outerDrainDepth;
    return true;
  }

  DWORD ownerThread() const { return ownerThread_; }

  // The deleter of the shared Impl.
  static void Shutdown(Impl* impl) {
    if (GetCurrentThreadId() == impl->ownerThread_) {
      impl->ShutdownOnOwnerThread();
      return;
    }
    if (!PostMessageW(impl->hwnd(), kShutdownMessage, 0, 0)) delete impl;  // owner thread gone
  }

 private:
  ~Impl() override = default;

  bool ProcessWindowMessage(HWND, UINT message, WPARAM, LPARAM, LRESULT& result) override {
    DCHECK_CALLED_ON_VALID_THREAD(ownerChecker_);
    result = 0;
    switch (message) {
      case WM_USER:
        OnExecuteDeferredTasks();
        return true;
      case kShutdownMessage:
        ShutdownOnOwnerThread();
        return true;
      default:
        return false;
    }
  }

  void OnFinalMessage(HWND) override { delete this; }

  void OnExecuteDeferredTasks() {
    DCHECK_CALLED_ON_VALID_THREAD(ownerChecker_);
    // A task that waits in a loop of its own (a cross-process call, a wait for another thread)
    // starts the next one from that loop, which lets a wait depend on a later task. Without a
    // bound, a long queue of tasks that each wait would take one nesting level per task and
    // overflow the stack; past it, a pass further out takes the next task once its task returns.
    if (running_ - drainDepth_ >= kMaxNestedTasks) return;
    while (!destroyed_) {
      // Each task's WM_USER comes after its flag was set (the message queue's lock orders them),
      // so the many messages that find nothing to do skip the lock.
      if (!hasTasks_.load(std::memory_order_relaxed)) return;
      std::function<void()> task;
      {
        std::lock_guard lock(lock_);
        if (queue_.empty()) return;
        task = std::move(queue_.front());
        queue_.pop_front();
        hasTasks_.store(!queue_.empty(), std::memory_order_relaxed);
      }
      ++running_;
      try {
        task();
      } catch (...) {
        LogException("brimlowutils::concurrency::CNonBlockingTaskManager::Impl::OnExecuteDeferredTasks",
                     std::current_exception());
      }
      --running_;
    }
  }

  void ShutdownOnOwnerThread() {
    DCHECK_CALLED_ON_VALID_THREAD(ownerChecker_);
    ExecutePendingTasks();
    destroyed_ = true;
    if (!DestroyWindow(hwnd())) delete this;  // the window went with its thread's queue
  }

  const DWORD ownerThread_;
  platform::ThreadChecker ownerChecker_;
  std::mutex lock_;
  std::deque<std::function<void()>> queue_;
  std::atomic<bool> hasTasks_{false};  // !queue_.empty(), written under lock_
  bool destroyed_ = false;  // owner thread only
  int running_ = 0;         // owner thread only: tasks of this manager on its stack
  int drainDepth_ = 0;      // owner thread only: running_ at the innermost ExecutePendingTasks
};

CNonBlockingTaskManager::CNonBlockingTaskManager() : impl_(new Impl, &Impl::Shutdown) {}

void CNonBlockingTaskManager::PostTask(const std::function<void()>& task) { impl_->Dispatch(task); }

bool CNonBlockingTaskManager::ExecutePendingTasks() {
  const auto impl = impl_;  // a task may destroy this manager
  return impl->ExecutePendingTasks();
}

std::shared_ptr<IDispatcher> CNonBlockingTaskManager::GetDispatcher() { return impl_; }

DWORD CNonBlockingTaskManager::GetThreadId() const { return impl_->ownerThread(); }

}  // namespace brimlowutils::concurrency
