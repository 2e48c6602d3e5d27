/*
 * Checks how a message loop ends: by Quit from another thread, by Quit before Run, or by a quit
 * message. A WM_APP message posted to the test's own thread serves as a probe: if it is still
 * queued after Run, that Run pumped nothing.
 */
#include "brimlowutils/concurrency/windows_message_loop.h"

#include <chrono>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brimlowutils/concurrency/non_blocking_task_manager.h"
#include "platform/message_loop.h"

namespace brimlowutils::concurrency {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

TEST(WindowsMessageLoopTest, QuitFromAnotherThreadEndsRunAfterTheWorkBeforeIt) {
  CWindowsMessageLoop loop;
  CNonBlockingTaskManager tasks;
  std::vector<int> ran;
  std::thread worker([&] {
    std::this_thread::sleep_for(50ms);  // let Run start waiting
    tasks.PostTask([&] { ran.push_back(1); });
    loop.Quit();
  });
  EXPECT_EQ(0, loop.Run());
  // The join also makes it safe to read `ran`, which has no lock.
  worker.join();
  EXPECT_THAT(ran, ElementsAre(1));
  PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
  EXPECT_EQ(0, loop.Run());  // no way back
  MSG msg{};
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // the second Run pumped nothing
  EXPECT_EQ(WM_APP, msg.message);
}

TEST(WindowsMessageLoopTest, QuitBeforeRunMakesRunReturnAtOnce) {
  CWindowsMessageLoop loop;
  // Joined at once, so Quit has finished before Run begins.
  std::thread([&] { loop.Quit(); }).join();
  PostThreadMessageW(GetCurrentThreadId(), WM_APP, 0, 0);
  EXPECT_EQ(0, loop.Run());
  MSG msg{};
  EXPECT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(WM_APP, msg.message);
}

TEST(WindowsMessageLoopTest, RunReturnsTheQuitMessagesExitCode) {
  CWindowsMessageLoop loop;
  // Quit is not called here; the 5 can only come from the message.
  PostQuitMessage(5);
  EXPECT_EQ(5, loop.Run());
}

}  // namespace
}  // namespace brimlowutils::concurrency
