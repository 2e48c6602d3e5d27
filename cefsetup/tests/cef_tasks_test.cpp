// The task helpers without the engine: the task body's own rules, and the helpers' answer when
// there is no engine to take a task.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "brimlowutils/testing/log_capture.h"
#include "cefsetup/utils/cef_tasks.h"

namespace cefsetup::utils {
namespace {

using brimlowutils::testing::LogCapture;
using brimlowutils::testing::LogRecord;

TEST(CClosureTaskTest, RunsTheFunctionOnceAndReleasesWhatItHeldRightAfter) {
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> watch = held;
  int calls = 0;
  CClosureTask task([&calls, &watch, held = std::move(held)] {
    ++calls;
    EXPECT_FALSE(watch.expired()) << "released before the call";
  });
  task();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(watch.expired()) << "the function is destroyed once it ran";
  task();  // spent: the empty function is logged, not called again
  EXPECT_EQ(calls, 1);
}

TEST(CClosureTaskTest, LogsAndDropsWhatEscapes) {
  struct Case {
    std::function<void()> fn;
    const char* record;
  };
  const Case cases[] = {
      {[] { throw std::runtime_error("boom"); }, "CClosureTask: (std::runtime_error) boom"},
      {nullptr, "CClosureTask: (std::bad_function_call) bad_function_call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    LogCapture log;
    CClosureTask task(c.fn);
    EXPECT_NO_THROW(task());
    EXPECT_EQ(log.Records(), (std::vector<LogRecord>{{boost::log::trivial::error, c.record}}));
  }
}

TEST(CefTaskHelpersTest, WithoutTheEngineNothingRunsAndNothingIsKept) {
  for (const auto helper : {&RunOnCefThread, &PostCefTask}) {
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    bool ran = false;
    EXPECT_FALSE(helper(TID_UI, [&ran, held = std::move(held)] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired());
  }
}

}  // namespace
}  // namespace cefsetup::utils
