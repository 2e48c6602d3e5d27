/*
 * Drives real web views from the test's own thread. A view is asked for through the lazily made
 * context, the answer comes as a promise, and waiting for it means running the thread's deferred
 * tasks until it settles. The context's factory records the shells it makes, which lets a test
 * reach the browser behind a view.
 */
#include "cefsetup/tests/web_view_fixture.h"

#include <future>
#include <thread>

#include "cefsetup/shell/js_application_logger.h"
#include "platform/text_conversion.h"

namespace cefsetup::testing {

using namespace std::chrono_literals;

WebViewBrowserTest::WebViewBrowserTest() = default;

libwebview::api::context::IWebViewContext& WebViewBrowserTest::Context() {
  if (context_) return *context_;
  // The pages here open no popups and ask for no credentials.
  auto holder = std::make_shared<shell::JsApplicationLoggerHolder>();
  holder->applicationLogger = std::make_shared<shell::JsApplicationDummyLogger>();
  context_ = std::make_shared<webview::HybridAppWebViewContext>(
      dispatcher_,
      [this, holder = std::shared_ptr<const shell::JsApplicationLoggerHolder>(holder)](const WebViewOptions&) {
        auto made = std::make_shared<shell::JsApplicationShell>(holder);
        // CreateView takes the last entry as the shell of the view it has just made, so views have
        // to be created one after another.
        shells_.push_back(made);
        return made;
      },
      std::nullopt);
  return *context_;
}

void WebViewBrowserTest::SetTweak(const char16_t* name, DWORD value) {
  registry_.Set(HKEY_LOCAL_MACHINE, u"Software\\Brimlow Solutions", name, REG_DWORD, platform::testing::Dword(value));
}

WebViewBrowserTest::~WebViewBrowserTest() {
  shells_.clear();
  context_.reset();  // stops the engine
}

bool WebViewBrowserTest::PumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    tasks_.ExecutePendingTasks();
    // Checked after the tasks ran and before the clock, so a promise settled in this round counts
    // even when the time is already up.
    if (predicate()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
}

std::shared_ptr<WebViewBrowserTest::IWebView> WebViewBrowserTest::CreateView(
    const WebViewOptions& options, std::shared_ptr<shell::JsApplicationShell>* shell) {
  const auto outcome =
      Await(Context().CreateWebView(dispatcher_, parent_, options, libwebview::api::context::LaunchMode::Default));
  if (outcome.error) std::rethrow_exception(outcome.error);
  // Neither value nor error means the wait ran out; Await has already recorded that failure.
  if (!outcome.value) return nullptr;
  std::shared_ptr<IWebView> view = *outcome.value;
  view->ResizeToFitParent();
  if (shell) *shell = shells_.back();
  return view;
}

void WebViewBrowserTest::Load(IWebView& view, const std::string& url) {
  const auto outcome = Await(view.GetWebViewController().Navigate(dispatcher_, platform::Utf8ToUtf16(url)));
  EXPECT_TRUE(outcome.resolved) << url;
}

nlohmann::json WebViewBrowserTest::PageState(IWebView& view) {
  const auto outcome = Await(view.GetJsAppController().CallJavascript(dispatcher_, u"state", std::vector<nlohmann::ordered_json>{}));
  EXPECT_TRUE(outcome.value.has_value());
  return outcome.value.value_or(nlohmann::json());
}

CefRefPtr<CefBrowser> WebViewBrowserTest::BrowserOf(shell::JsApplicationShell& shell) {
  std::promise<CefRefPtr<CefBrowser>> browser;
  // The callback writes to a local by reference, which holds because get() blocks until it is set.
  // That wait runs no deferred tasks, so the callback must not depend on this thread's queue.
  shell.CallWithBrowserAsync([&](CefRefPtr<CefBrowser> b) { browser.set_value(b); });
  return browser.get_future().get();
}

}  // namespace cefsetup::testing
