// Task and message throughput of the thread's message loop against peers, in one run:
//   BM_PostAndRunTasks_By_*: one million tasks posted, then run on the same thread, through
//     CNonBlockingTaskManager (run by CWindowsMessageLoop) and through boost::asio::io_context.
//   BM_PostAndReceiveMessages_By_*: one million messages posted by another thread and received by
//     this one, through the message queue and through a mutex-and-condition-variable queue.
// Prints each pair's ratio at the end (CPU time; both threads' for the second pair).

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "bench/peer_ratio.h"
#include "brimlowutils/concurrency/non_blocking_task_manager.h"
#include "brimlowutils/concurrency/windows_message_loop.h"
#include "platform/message_loop.h"

namespace {

constexpr int kCount = 1'000'000;

void CheckDone(benchmark::State& state, long done) {
  if (done != kCount) state.SkipWithError("not every task ran");
}

void BM_PostAndRunTasks_By_TaskManager(benchmark::State& state) {
  brimlowutils::concurrency::CNonBlockingTaskManager tasks;
  for (auto _ : state) {
    long done = 0;
    brimlowutils::concurrency::CWindowsMessageLoop loop;
    for (int i = 0; i < kCount; ++i) tasks.PostTask([&done] { ++done; });
    tasks.PostTask([&loop] { loop.Quit(); });  // WM_QUIT lands behind every WM_USER
    loop.Run();
    CheckDone(state, done);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_PostAndRunTasks_By_TaskManager)->Unit(benchmark::kMillisecond);

void BM_PostAndRunTasks_By_AsioIoContext(benchmark::State& state) {
  boost::asio::io_context context;
  for (auto _ : state) {
    long done = 0;
    for (int i = 0; i < kCount; ++i) boost::asio::post(context, [&done] { ++done; });
    context.run();
    context.restart();
    CheckDone(state, done);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_PostAndRunTasks_By_AsioIoContext)->Unit(benchmark::kMillisecond);

LRESULT CountingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) ++*reinterpret_cast<long*>(lParam);
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

void BM_PostAndReceiveMessages_By_MessageQueue(benchmark::State& state) {
  const HWND hwnd = platform::CreateMessageWindow(&CountingProc, nullptr);
  for (auto _ : state) {
    long done = 0;
    const auto counter = reinterpret_cast<LPARAM>(&done);
    std::thread producer([&] {
      for (int i = 0; i < kCount; ++i) PostMessageW(hwnd, WM_USER, 0, counter);
    });
    MSG msg{};
    while (done < kCount && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    producer.join();
    CheckDone(state, done);
  }
  DestroyWindow(hwnd);
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_PostAndReceiveMessages_By_MessageQueue)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// The usual hand-written queue: a deque under a mutex, a condition variable for the waiter.
class LockedQueue {
 public:
  void Post(const MSG& msg) {
    std::lock_guard lock(mutex_);
    queue_.push_back(msg);
    if (waiting_) wake_.notify_one();
  }
  MSG Get() {
    std::unique_lock lock(mutex_);
    waiting_ = true;
    wake_.wait(lock, [&] { return !queue_.empty(); });
    waiting_ = false;
    MSG msg = queue_.front();
    queue_.pop_front();
    return msg;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<MSG> queue_;
  bool waiting_ = false;
};

void BM_PostAndReceiveMessages_By_MutexConditionQueue(benchmark::State& state) {
  LockedQueue queue;
  for (auto _ : state) {
    long done = 0;
    const auto counter = reinterpret_cast<LPARAM>(&done);
    std::thread producer([&] {
      for (int i = 0; i < kCount; ++i) queue.Post(MSG{nullptr, WM_USER, 0, counter, 0});
    });
    while (done < kCount) {
      const MSG msg = queue.Get();
      CountingProc(msg.hwnd, msg.message, msg.wParam, msg.lParam);
    }
    producer.join();
    CheckDone(state, done);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_PostAndReceiveMessages_By_MutexConditionQueue)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
  return brimlow::bench::RunAndPrintRatios(
      argc, argv,
      {{"BM_PostAndRunTasks_By_TaskManager", "BM_PostAndRunTasks_By_AsioIoContext"},
       {"BM_PostAndReceiveMessages_By_MessageQueue/process_time",
        "BM_PostAndReceiveMessages_By_MutexConditionQueue/process_time"}});
}
