#include "brimlowutils/concurrency/non_blocking_task_manager.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brimlowutils/testing/log_capture.h"
#include "platform/message_loop.h"

namespace brimlowutils::concurrency {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

void DrainThreadQueue() {
  MSG msg{};
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

class TaskManagerTest : public ::testing::Test {
 protected:
  void TearDown() override { DrainThreadQueue(); }  // the main thread's queue outlives the test

  std::unique_ptr<CNonBlockingTaskManager> manager_ = std::make_unique<CNonBlockingTaskManager>();
  std::vector<int> ran_;
};

TEST_F(TaskManagerTest, TasksFromOtherThreadsRunOnTheOwnerThreadInPostingOrder) {
  EXPECT_EQ(GetCurrentThreadId(), manager_->GetThreadId());
  constexpr int kThreads = 4;
  constexpr int kEach = 250;
  std::array<std::vector<int>, kThreads> order;  // written on the owner thread only
  const DWORD owner = GetCurrentThreadId();
  bool allOnOwner = true;
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        manager_->PostTask([&, t, i] {
          allOnOwner = allOnOwner && GetCurrentThreadId() == owner;
          order[t].push_back(i);
        });
      }
    });
  }
  for (auto& poster : posters) poster.join();
  EXPECT_TRUE(order[0].empty());  // posting never runs a task on the spot

  // The first WM_USER runs every task; the others find the queue empty.
  MSG msg{};
  ASSERT_EQ(1, GetMessageW(&msg, nullptr, 0, 0));
  DispatchMessageW(&msg);
  for (const auto& sequence : order) ASSERT_EQ(kEach, static_cast<int>(sequence.size()));
  DrainThreadQueue();
  for (const auto& sequence : order) {
    ASSERT_EQ(kEach, static_cast<int>(sequence.size()));
    for (int i = 0; i < kEach; ++i) ASSERT_EQ(i, sequence[i]);
  }
  EXPECT_TRUE(allOnOwner);
}

TEST_F(TaskManagerTest, AThrowingTaskIsLoggedAndTheNextOneRuns) {
  testing::LogCapture log;
  manager_->PostTask([] { throw std::runtime_error("task failed"); });
  manager_->PostTask([&] { ran_.push_back(2); });
  EXPECT_TRUE(manager_->ExecutePendingTasks());
  EXPECT_THAT(ran_, ElementsAre(2));
  const auto records = log.Records();
  ASSERT_EQ(1u, records.size());
  EXPECT_EQ(boost::log::trivial::error, records[0].severity);
  EXPECT_THAT(records[0].message,
              AllOf(HasSubstr("brimlowutils::concurrency::CNonBlockingTaskManager::Impl::"
                              "OnExecuteDeferredTasks"),
                    HasSubstr("task failed")));
}

TEST_F(TaskManagerTest, ExecutePendingTasksReportsWhetherThereWereTasks) {
  PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
  EXPECT_FALSE(manager_->ExecutePendingTasks());
  MSG msg{};
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));  // nothing was pumped
  EXPECT_EQ(WM_APP, msg.message);

  // With tasks it pumps every message of the thread, the earlier WM_APP included, until the
  // queue is empty; a task posted by a task runs in the same drain, after those queued before it.
  manager_->PostTask([&] {
    ran_.push_back(1);
    manager_->PostTask([&] { ran_.push_back(3); });
  });
  manager_->PostTask([&] { ran_.push_back(2); });
  EXPECT_TRUE(manager_->ExecutePendingTasks());
  EXPECT_THAT(ran_, ElementsAre(1, 2, 3));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, WM_APP, WM_APP, PM_NOREMOVE));
  EXPECT_FALSE(manager_->ExecutePendingTasks());
}

// A quit for the thread's loop that arrives while the tasks are drained neither ends the drain
// nor is lost: it is there once the drain is done.
TEST_F(TaskManagerTest, ADrainKeepsTheThreadsQuitForItsLoop) {
  PostThreadMessageW(GetCurrentThreadId(), WM_QUIT, 8, 0);  // ahead of the task's message
  manager_->PostTask([&] { ran_.push_back(1); });
  EXPECT_TRUE(manager_->ExecutePendingTasks());
  EXPECT_THAT(ran_, ElementsAre(1)) << "the drain ended at the quit";
  MSG msg{};
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "the quit was lost";
  EXPECT_EQ(8u, msg.wParam);
}

TEST_F(TaskManagerTest, ATaskThatPumpsTakesTheNextTasksInOrder) {
  manager_->PostTask([&] {
    ran_.push_back(1);
    EXPECT_TRUE(manager_->ExecutePendingTasks());
    ran_.push_back(-1);
  });
  manager_->PostTask([&] { ran_.push_back(2); });
  manager_->PostTask([&] { ran_.push_back(3); });
  EXPECT_TRUE(manager_->ExecutePendingTasks());
  EXPECT_THAT(ran_, ElementsAre(1, 2, 3, -1));
}

// Tasks that wait in loops of their own, as cross-process calls do: each loop starts the next
// task, so a wait may depend on a later task, but never deeper than the bound. Unbounded, a long
// queue would take one stack level per task.
TEST_F(TaskManagerTest, TasksWaitingInLoopsOfTheirOwnNestOnlySoDeep) {
  constexpr int kTasks = 1000;
  CNonBlockingTaskManager answers;  // what each wait waits for comes through here
  int depth = 0, deepest = 0;
  for (int i = 0; i < kTasks; ++i) {
    manager_->PostTask([&, i] {
      deepest = std::max(deepest, ++depth);
      ran_.push_back(i);
      bool answered = false;
      answers.PostTask([&] { answered = true; });
      EXPECT_TRUE(platform::PumpMessagesUntil([&] { return answered; }, 10s));
      --depth;
    });
  }
  ASSERT_TRUE(platform::PumpMessagesUntil([&] { return ran_.size() == kTasks && depth == 0; }, 30s));
  EXPECT_EQ(CNonBlockingTaskManager::kMaxNestedTasks, deepest);
  for (int i = 0; i < kTasks; ++i) ASSERT_EQ(i, ran_[i]);

  // A wait for a task posted after the waiting one ends.
  bool later = false;
  manager_->PostTask([&] {
    manager_->PostTask([&] { later = true; });
    EXPECT_TRUE(platform::PumpMessagesUntil([&] { return later; }, 10s));
    ran_.push_back(-1);
  });
  EXPECT_TRUE(platform::PumpMessagesUntil([&] { return ran_.back() == -1; }, 20s));
}

TEST_F(TaskManagerTest, DestroyingTheManagerRunsQueuedTasksThenExpiresTheDispatcher) {
  std::weak_ptr<IDispatcher> dispatcher = manager_->GetDispatcher();
  manager_->PostTask([&] { ran_.push_back(1); });
  manager_->PostTask([&] { ran_.push_back(2); });
  manager_.reset();
  EXPECT_THAT(ran_, ElementsAre(1, 2));
  EXPECT_TRUE(dispatcher.expired());
  DrainThreadQueue();  // the leftover WM_USER messages went with the window
  EXPECT_THAT(ran_, ElementsAre(1, 2));
}

TEST_F(TaskManagerTest, AHeldDispatcherKeepsTheQueueUntilItGoes) {
  auto dispatcher = manager_->GetDispatcher();
  std::weak_ptr<IDispatcher> weak = dispatcher;
  manager_.reset();
  EXPECT_FALSE(weak.expired());
  dispatcher->Dispatch([&] { ran_.push_back(1); });
  dispatcher.reset();
  EXPECT_THAT(ran_, ElementsAre(1));
  EXPECT_TRUE(weak.expired());
}

TEST_F(TaskManagerTest, ATaskMayDestroyItsOwnManager) {
  std::weak_ptr<IDispatcher> weak = manager_->GetDispatcher();
  manager_->PostTask([&] {
    ran_.push_back(1);
    manager_.reset();  // drains the rest from inside this task
    ran_.push_back(-1);
  });
  manager_->PostTask([&] { ran_.push_back(2); });
  DrainThreadQueue();
  EXPECT_THAT(ran_, ElementsAre(1, 2, -1));
  EXPECT_TRUE(weak.expired());
}

TEST_F(TaskManagerTest, WhenTheLastOwnerGoesOnAnotherThreadTheOwnerThreadDrains) {
  auto dispatcher = manager_->GetDispatcher();
  std::weak_ptr<IDispatcher> weak = dispatcher;
  manager_.reset();
  const DWORD owner = GetCurrentThreadId();
  DWORD ranOn = 0;
  std::thread([&, dispatcher = std::move(dispatcher)]() mutable {
    dispatcher->Dispatch([&] { ranOn = GetCurrentThreadId(); });
    dispatcher.reset();
  }).join();
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(0u, ranOn);
  DrainThreadQueue();  // the drain and the window's end happen here
  EXPECT_EQ(owner, ranOn);
}

}  // namespace
}  // namespace brimlowutils::concurrency
