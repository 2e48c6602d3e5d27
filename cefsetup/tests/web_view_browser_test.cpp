// Web views against real pages: made by the program's view context over real application shells,
// embedded in a foreign X11 window.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include <boost/system/system_error.hpp>

#include "cefsetup/tests/web_view_fixture.h"
#include "cefsetup/utils/await_cef_thread_task.h"
#include "platform/text_conversion.h"

namespace cefsetup::testing {
namespace {

using libwebview::api::controller::ControlFlow;
using libwebview::api::view::ContextMenuMode;

TEST_F(WebViewBrowserTest, CreatingTheFirstViewStartsTheEngineInsideTheTask) {
  const auto promise = context_->CreateWebView(dispatcher_, parent_, {}, libwebview::api::context::LaunchMode::Default);
  const auto outcome = Watch(promise);
  EXPECT_FALSE(outcome->settled());
  EXPECT_THROW(utils::AwaitCefThreadTask([] {}), std::runtime_error) << "the call itself started no engine";
  ASSERT_TRUE(PumpUntil([&] { return outcome->settled(); }));
  ASSERT_TRUE(outcome->value && *outcome->value) << "rejected";
  EXPECT_NO_THROW(utils::AwaitCefThreadTask([] {}));
}

TEST_F(WebViewBrowserTest, ALoadErrorGivesOneCompletedFalseAndAGoodLoadTrue) {
  const auto view = CreateView({});
  std::vector<bool> completed;
  view->GetWebViewController().AddNavigationCompletedHandler([&](const bool& success) { completed.push_back(success); });

  const auto refused = Await(view->GetWebViewController().Navigate(
      dispatcher_, platform::Utf8ToUtf16("http://127.0.0.1:" + std::to_string(cefengine::testing::RefusedPort()) + "/")));
  ASSERT_TRUE(refused.error);
  try {
    std::rethrow_exception(refused.error);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code().value(), -102) << e.what();  // connection refused
  }
  // The engine's error page loads after the error; its load end completes nothing.
  PumpUntil([] { return false; }, std::chrono::seconds(2));
  EXPECT_EQ(completed, std::vector<bool>{false});

  Load(*view, server_.Url());
  EXPECT_TRUE(PumpUntil([&] { return completed.size() == 2; }));
  EXPECT_EQ(completed, (std::vector<bool>{false, true}));
}

TEST_F(WebViewBrowserTest, AnEmptyUrlIsRefused) {
  const auto view = CreateView({});
  EXPECT_THROW(view->GetWebViewController().LoadURL(u""), std::invalid_argument);
  const auto outcome = Await(view->GetWebViewController().Navigate(dispatcher_, u""));
  ASSERT_TRUE(outcome.error);
  EXPECT_THROW(std::rethrow_exception(outcome.error), std::invalid_argument);
}

}  // namespace
}  // namespace cefsetup::testing
