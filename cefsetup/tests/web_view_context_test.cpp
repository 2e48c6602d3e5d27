// View requests that fail before any page shell is made: the request is queued, not served, by
// the call, and the failure reaches the caller through the promise.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "brimlowutils/concurrency/non_blocking_task_manager.h"
#include "cefsetup/webview/hybrid_app_web_view_context.h"
#include "platform/testing/temp_registry.h"

namespace cefsetup::webview {
namespace {

namespace fs = std::filesystem;
using brimlowutils::concurrency::CNonBlockingTaskManager;
using libwebview::api::context::IWebViewContext;
using libwebview::api::context::LaunchMode;
using libwebview::api::view::IWebView;

class WebViewContextTest : public ::testing::Test {
 protected:
  // Requests a view and records how the request ends; returns whether it ended within the call.
  bool Request(IWebViewContext& context) {
    const auto promise = context.CreateWebView(tasks_.GetDispatcher(), nullptr, {}, LaunchMode::Default);
    promise.Then([this](std::shared_ptr<IWebView> view) { view_ = std::move(view); });
    promise.Catch([this](const std::exception_ptr& error) { error_ = error; });
    return view_ || error_;
  }

  platform::testing::TempRegistry registry_;
  CNonBlockingTaskManager tasks_;
  std::shared_ptr<IWebView> view_;
  std::exception_ptr error_;
};

TEST_F(WebViewContextTest, ARequestWhoseContextIsReleasedBeforeItsTaskRunsIsRejected) {
  auto context = std::make_shared<HybridAppWebViewContext>(tasks_.GetDispatcher(), nullptr, std::nullopt);
  EXPECT_FALSE(Request(*context)) << "the call only queues the request";
  context.reset();
  tasks_.ExecutePendingTasks();
  ASSERT_TRUE(error_);
  EXPECT_THROW(std::rethrow_exception(error_), std::bad_weak_ptr);
  EXPECT_FALSE(view_);
}

TEST_F(WebViewContextTest, AnEngineThatCannotStartRejectsWithItsErrorInsideTheTask) {
  // The test program has no engine resources next to it, so the engine start fails.
  const fs::path resources = fs::canonical("/proc/self/exe").parent_path().parent_path() / "res" / "cef";
  ASSERT_FALSE(fs::exists(resources));
  for (const auto& cache : {std::optional<std::u16string>(), std::optional<std::u16string>(u"named")}) {
    error_ = nullptr;
    const auto context = std::make_shared<HybridAppWebViewContext>(tasks_.GetDispatcher(), nullptr, cache);
    EXPECT_FALSE(Request(*context));
    tasks_.ExecutePendingTasks();
    ASSERT_TRUE(error_);
    try {
      std::rethrow_exception(error_);
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "CEF path doesn't exist: " + resources.string());
    }
  }
}

}  // namespace
}  // namespace cefsetup::webview
