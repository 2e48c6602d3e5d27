/*
 * Checks that the immediate dispatcher runs a task inside Dispatch, lets exceptions reach the
 * caller and is one object shared by all threads.
 */
#include "brimlowutils/concurrency/dispatcher.h"

#include <functional>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace brimlowutils::concurrency {
namespace {

TEST(ImmediateDispatcherTest, RunsAtOnceAndPropagatesExceptions) {
  auto dispatcher = GetImmediateDispatcher();
  int runs = 0;
  dispatcher->Dispatch([&] { ++runs; });
  EXPECT_EQ(1, runs);
  EXPECT_THROW(dispatcher->Dispatch([] { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_THROW(dispatcher->Dispatch(std::function<void()>()), std::bad_function_call);
}

TEST(ImmediateDispatcherTest, OneInstanceForAllThreads) {
  std::shared_ptr<IDispatcher> other;
  // The join completes the write to other before the comparison below reads it.
  std::thread([&] { other = GetImmediateDispatcher(); }).join();
  EXPECT_EQ(GetImmediateDispatcher(), other);
}

}  // namespace
}  // namespace brimlowutils::concurrency
