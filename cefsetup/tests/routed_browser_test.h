#pragma once
// Browser tests of the message router and what stands on it: the engine started with the routing
// render-process delegate, the test's client feeding the router, and page helpers whose reports
// come back to the test as "result" messages.

#include <string>

#include "cef/engine/tests/support/engine_browser_test.h"
#include "cef/libcef_client/browser/message_router_browser_side.h"
#include "cef/libcef_client/client_app.h"
#include "cefsetup/routing_render_process_app_delegate.h"

namespace cefsetup::testing {

// report(tag, ...values) sends the test [tag, ...values]; ask(tag, name, args) starts a query whose
// answer comes back as [tag + ":ok", value] or [tag + ":failed", code, text].
inline constexpr char kReportHelpers[] = R"js(
window.report = (tag, ...values) => __cefBridge.send('result',
    [{t: 5, v: tag}, ...values.map((v) => __cefBridge.values.CefV8ValueToValue(v))]);
window.ask = (tag, name, args) => cefclientSendQuery(name, args,
    (value) => report(tag + ':ok', value), (code, text) => report(tag + ':failed', code, text));
)js";

class RoutedBrowserTest : public cefengine::testing::EngineBrowserTest {
 protected:
  void SetUp() override {
    cefclient::RenderDelegates delegates{std::make_shared<RoutingRenderProcessAppDelegate>()};
    StartWith(new cefclient::single_process::CClientAppSingleProcess({}, delegates));
    client_->onMessage = [router = router_](auto browser, auto frame, auto message) {
      router->OnProcessMessageReceived(browser, frame, PID_RENDERER, message);
    };
    client_->onBrowse = [router = router_](auto browser, auto frame) { router->OnBeforeBrowse(browser, frame); };
    client_->onLoad = [router = router_](auto browser, auto frame, bool loaded) {
      loaded ? router->OnLoadEnd(browser, frame) : router->OnLoadError(browser, frame);
    };
  }

  // How many "result" messages came with a tag starting so.
  std::size_t CountResults(const std::string& prefix) {
    return client_->Locked([&] {
      std::size_t n = 0;
      for (const auto& m : client_->messages) {
        if (m->GetName() == CefString("result") && m->GetArgumentList()->GetString(0).ToString().starts_with(prefix)) ++n;
      }
      return n;
    });
  }

  CefRefPtr<cefclient::browser::CMessageRouterBrowserSide> router_ =
      new cefclient::browser::CMessageRouterBrowserSide(cefclient::DefaultMessageRouterConfig());
};

}  // namespace cefsetup::testing
