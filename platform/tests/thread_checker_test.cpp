/*
 * Checks that a ThreadChecker accepts its own thread, refuses another and binds afresh after a
 * detach. Refusals are asserted only where checks are on, since the checker otherwise answers true
 * on every thread.
 */
#include "platform/thread_checker.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Joins before returning, so the write to `valid` is complete when it is read.
bool CheckedFromOtherThread(const platform::ThreadChecker& checker) {
  bool valid = false;
  std::thread([&] { valid = checker.CalledOnValidThread(); }).join();
  return valid;
}

TEST(ThreadCheckerTest, BindsToItsThreadAndRebindsAfterDetach) {
  platform::ThreadChecker checker;
  EXPECT_TRUE(checker.CalledOnValidThread());
  if (BRIMLOW_DCHECK_IS_ON) {
    EXPECT_FALSE(CheckedFromOtherThread(checker));
  }

  checker.DetachFromThread();
  EXPECT_TRUE(CheckedFromOtherThread(checker));  // binds to that thread
  if (BRIMLOW_DCHECK_IS_ON) {
    EXPECT_FALSE(checker.CalledOnValidThread());
  }
}

#if BRIMLOW_DCHECK_IS_ON
TEST(ThreadCheckerDeathTest, WrongThreadAborts) {
  platform::ThreadChecker checker;
  EXPECT_DEATH(std::thread([&] { DCHECK_CALLED_ON_VALID_THREAD(checker); }).join(), "check failed");
}
#endif

}  // namespace
