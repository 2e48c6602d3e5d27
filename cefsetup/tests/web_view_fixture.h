#pragma once
// Web views made the program's way, for browser tests: the program's view context (it starts the
// engine with the first view, from the staged engine files next to this test program), real
// application shells, a foreign X11 window as the host's parent window, a page on a loopback
// server, and the test thread as the main thread whose deferred tasks it pumps while it waits.
// Needs an X display: the engine embeds its windowed browsers through X.

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "brimlowutils/concurrency/non_blocking_task_manager.h"
#include "cef/engine/tests/support/browser_test_support.h"
#include "cefsetup/shell/js_application_shell.h"
#include "cefsetup/tests/recording_server.h"
#include "cefsetup/webview/hybrid_app_web_view_context.h"
#include "platform/testing/temp_registry.h"

namespace cefsetup::testing {

// A page that page-side calls reach: cefclientDispatch calls window[name](...args) and reports
// what it returns (or throws); state() tells what the page saw.
inline constexpr char kAppPage[] = R"html(<html><head><meta charset="utf-8"><title>app</title></head><body>
<p id="plain" style="position:absolute;left:10px;top:10px;margin:0;font-size:40px">plain text</p>
<input id="field" style="position:absolute;left:10px;top:150px;width:200px;height:40px" value="field text">
<script>
window.keys = [];
addEventListener('keydown', (e) => keys.push(e.key + (e.repeat ? '*' : '')));
window.answers = [];
window.menus = 0;
addEventListener('contextmenu', () => ++menus);
window.cefclientDispatch = (name, id, args) => {
  try {
    cefclientSendCallbackResult(id, '', true, window[name](...args));
  } catch (e) {
    cefclientSendCallbackResult(id, '', false, String(e));
  }
};
window.echo = (...args) => args;
window.state = () => ({keys, answers, menus, href: location.href, text: document.body ? document.body.innerText : ''});
window.ask = (name, args) => { cefclientSendQuery(name, args, (v) => answers.push(['ok', v]),
                                                  (code, text) => answers.push(['failed', code, text])); return 0; };
window.frame = (url) => { const f = document.createElement('iframe'); f.src = url; document.body.appendChild(f); return 0; };
window.go = (url) => { location.href = url; return 0; };
window.select = (id) => { const r = document.createRange(); r.selectNodeContents(document.getElementById(id));
                          getSelection().removeAllRanges(); getSelection().addRange(r); return 0; };
</script></body></html>)html";

template <class T>
struct Outcome {
  std::optional<T> value;
  std::exception_ptr error;
  bool settled() const { return value.has_value() || error != nullptr; }
};
template <>
struct Outcome<void> {
  bool resolved = false;
  std::exception_ptr error;
  bool settled() const { return resolved || error != nullptr; }
};

class WebViewBrowserTest : public ::testing::Test {
 protected:
  using IWebView = libwebview::api::view::IWebView;
  using WebViewOptions = libwebview::api::view::WebViewOptions;

  WebViewBrowserTest();
  ~WebViewBrowserTest() override;

  // The view context, made on first use, after the test's tweaks are in the registry.
  libwebview::api::context::IWebViewContext& Context();
  // A developer tweak (HKLM); only before the first view.
  void SetTweak(const char16_t* name, DWORD value);
  // Runs the test thread's deferred tasks until the predicate holds or the time is up.
  bool PumpUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = std::chrono::seconds(30));

  template <class T>
  std::shared_ptr<Outcome<T>> Watch(const brimlowutils::promise::Promise<T>& promise) {
    auto outcome = std::make_shared<Outcome<T>>();
    if constexpr (std::is_void_v<T>) {
      promise.Then([outcome] { outcome->resolved = true; });
    } else {
      promise.Then([outcome](T value) { outcome->value = std::move(value); });
    }
    promise.Catch([outcome](const std::exception_ptr& error) { outcome->error = error; });
    return outcome;
  }
  template <class T>
  Outcome<T> Await(const brimlowutils::promise::Promise<T>& promise) {
    const auto outcome = Watch(promise);
    EXPECT_TRUE(PumpUntil([&] { return outcome->settled(); })) << "the promise did not settle";
    return *outcome;
  }

  // A view in the host window, sized to it, with its shell in *shell.
  std::shared_ptr<IWebView> CreateView(const WebViewOptions& options,
                                       std::shared_ptr<shell::JsApplicationShell>* shell = nullptr);
  // Navigates and waits for the load to end.
  void Load(IWebView& view, const std::string& url);
  // The page's state() through a script call (the view needs a binder).
  nlohmann::json PageState(IWebView& view);
  CefRefPtr<CefBrowser> BrowserOf(shell::JsApplicationShell& shell);

  cefengine::testing::ScratchHome home_;
  cefengine::testing::HostWindow host_{40, 40, 400, 300};
  HWND parent_ = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(host_.id()));
  platform::testing::TempRegistry registry_;
  brimlowutils::concurrency::CNonBlockingTaskManager tasks_;
  std::shared_ptr<brimlowutils::concurrency::IDispatcher> dispatcher_ = tasks_.GetDispatcher();
  RecordingServer server_{kAppPage};
  std::vector<std::shared_ptr<shell::JsApplicationShell>> shells_;  // every shell the factory made
  std::shared_ptr<libwebview::api::context::IWebViewContext> context_;  // through Context()
};

}  // namespace cefsetup::testing
