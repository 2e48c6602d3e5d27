// Web views against real pages: made by the program's view context over real application shells,
// embedded in a foreign X11 window.
#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include <stdexcept>
#include <string>

#include <boost/system/system_error.hpp>

#include "cef/engine/native_window.h"

#include "cefsetup/tests/web_view_fixture.h"
#include "cefsetup/utils/await_cef_thread_task.h"
#include "cefsetup/webview/cef_view.h"
#include "platform/gui/window_geometry.h"
#include "platform/text_conversion.h"

namespace cefsetup::testing {
namespace {

using libwebview::api::controller::ControlFlow;
using libwebview::api::view::ContextMenuMode;

// The engine's window inside `parent`, looked up on the engine's thread.
CefWindowHandle BrowserWindowIn(CefWindowHandle parent) {
  CefWindowHandle window = 0;
  cefengine::testing::RunOnUiAndWait([&] { window = cefengine::FindBrowserWindow(parent); });
  return window;
}

TEST_F(WebViewBrowserTest, CreatingTheFirstViewStartsTheEngineInsideTheTask) {
  const auto promise = Context().CreateWebView(dispatcher_, parent_, {}, libwebview::api::context::LaunchMode::Default);
  const auto outcome = Watch(promise);
  EXPECT_FALSE(outcome->settled());
  EXPECT_THROW(utils::AwaitCefThreadTask([] {}), std::runtime_error) << "the call itself started no engine";
  ASSERT_TRUE(PumpUntil([&] { return outcome->settled(); }));
  ASSERT_TRUE(outcome->value && *outcome->value) << "rejected";
  EXPECT_NO_THROW(utils::AwaitCefThreadTask([] {}));

  // The browser starts empty; fitted to the parent, it takes the host window's client area.
  const CefWindowHandle own = BrowserWindowIn(host_.id());
  ASSERT_NE(own, 0u);
  (*outcome->value)->ResizeToFitParent();
  RECT client{};
  EXPECT_TRUE(PumpUntil([&] {
    return GetClientRect(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(own)), &client) && client == RECT{0, 0, 400, 300};
  }));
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

// A shell without an authentication delegate lets the server's refusal load as the page.
TEST_F(WebViewBrowserTest, AServerAskingForCredentialsOfAShellWithoutDialogShowsItsRefusal) {
  const cefengine::testing::TestServer pages;
  const auto view = CreateView({});
  Load(*view, pages.Url("/auth"));
}

// A server that takes the request and never answers: the navigation fails once its time limit is
// up, its load is stopped, and the view goes on.
TEST_F(WebViewBrowserTest, ANavigationPastItsTimeLimitFailsAndIsStopped) {
  const auto view = CreateView({});
  const auto cefView = std::dynamic_pointer_cast<webview::CefView>(view);
  ASSERT_TRUE(cefView);
  constexpr auto kLimit = std::chrono::milliseconds(1500);
  cefView->SetNavigationTimeLimit(kLimit);
  std::vector<bool> completed;
  view->GetWebViewController().AddNavigationCompletedHandler([&](const bool& success) { completed.push_back(success); });
  cefengine::testing::TestServer silent;
  const auto start = std::chrono::steady_clock::now();
  const auto outcome = Await(view->GetWebViewController().Navigate(dispatcher_, platform::Utf8ToUtf16(silent.Url("/silent"))));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(outcome.error);
  try {
    std::rethrow_exception(outcome.error);
  } catch (const boost::system::system_error& e) {
    EXPECT_EQ(e.code().value(), ERR_TIMED_OUT) << e.what();
  }
  EXPECT_GE(took, kLimit);
  EXPECT_LT(took, kLimit + std::chrono::seconds(5));
  EXPECT_TRUE(PumpUntil([&] { return completed == std::vector<bool>{false}; })) << "the stopped load ends as failed";
  Load(*view, server_.Url());
  EXPECT_TRUE(PumpUntil([&] { return completed == std::vector<bool>({false, true}); }));
}

// What the engine would not load is refused before anything starts, with or without a result.
TEST_F(WebViewBrowserTest, WhatTheEngineWouldNotLoadIsRefused) {
  const auto view = CreateView({});
  auto& controller = view->GetWebViewController();
  const std::u16string urls[] = {u"", u" JavaScript:alert(1)", u"http://127.0.0.1/" + std::u16string(2 * 1024 * 1024, u'a')};
  for (const auto& url : urls) {
    SCOPED_TRACE(url.size());
    EXPECT_THROW(controller.LoadURL(url), std::invalid_argument);
    const auto outcome = Await(controller.Navigate(dispatcher_, url));
    ASSERT_TRUE(outcome.error);
    EXPECT_THROW(std::rethrow_exception(outcome.error), std::invalid_argument);
  }
  const std::vector<unsigned char> large(1600 * 1024, 'a');  // past the URL limit once in base64
  EXPECT_THROW(controller.LoadHtml(large), std::invalid_argument);
}

TEST_F(WebViewBrowserTest, OnBrowserDestroyedResolvesOnceTheBrowserIsGone) {
  std::shared_ptr<shell::JsApplicationShell> shell;
  const auto view = CreateView({}, &shell);
  const auto before = Watch(view->OnBrowserDestroyed(dispatcher_));
  PumpUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_FALSE(before->resolved) << "the browser is still open";

  shell->CloseBrowser();
  ASSERT_TRUE(PumpUntil([&] { return before->resolved; }));
  const auto after = Watch(view->OnBrowserDestroyed(dispatcher_));
  EXPECT_FALSE(after->resolved) << "continuations run on the dispatcher, never inside the call";
  EXPECT_TRUE(PumpUntil([&] { return after->resolved; }));
}

// A view released with its browser still open closes that browser, and its browser-destroyed
// handlers still run, after which the shell is released too.
TEST_F(WebViewBrowserTest, ReleasingAViewWithAnOpenBrowserClosesIt) {
  std::shared_ptr<shell::JsApplicationShell> shell;
  auto view = CreateView({}, &shell);
  Load(*view, server_.Url());
  const auto destroyed = Watch(view->OnBrowserDestroyed(dispatcher_));
  const CefRefPtr<CefBrowser> browser = BrowserOf(*shell);
  ASSERT_TRUE(browser);
  const std::weak_ptr<shell::JsApplicationShell> watch = shell;
  shell.reset();
  shells_.clear();
  view.reset();
  EXPECT_TRUE(PumpUntil([&] { return destroyed->resolved; }));
  EXPECT_TRUE(PumpUntil([&] { return watch.expired(); })) << "the shell is kept only until its browser is gone";
  EXPECT_EQ(BrowserWindowIn(host_.id()), 0u) << "the browser window left the host";
}

// A view released while its page's frames navigate all the time: the navigations that still come
// find the view gone and go on as without handlers, and the browser closes.
TEST_F(WebViewBrowserTest, ReleasingAViewWhileItsFramesNavigateEndsCleanly) {
  std::shared_ptr<shell::JsApplicationShell> shell;
  auto view = CreateView({ContextMenuMode::AllMenus, true, true}, &shell);
  std::atomic<int> asked = 0;  // counted on the engine's thread
  view->GetWebViewController().AddNavigationStartingHandler([&asked](const std::u16string_view&) {
    ++asked;
    return ControlFlow::Continue;
  });
  const std::string page =
      "<html><body><script>const frames = [];"
      "for (let i = 0; i < 20; ++i) frames.push(document.body.appendChild(document.createElement('iframe')));"
      "let n = 0; setInterval(() => { for (const f of frames) f.src = '" + server_.Url() + "sub' + n++; }, 1);"
      "</script></body></html>";
  view->GetWebViewController().LoadHtml(std::span(reinterpret_cast<const unsigned char*>(page.data()), page.size()));
  ASSERT_TRUE(PumpUntil([&] { return server_.Requests().size() > 100; }));
  EXPECT_EQ(asked, 1) << "only the main frame's load asked the host";
  const auto destroyed = Watch(view->OnBrowserDestroyed(dispatcher_));
  const std::weak_ptr<shell::JsApplicationShell> watch = shell;
  shell.reset();
  shells_.clear();
  view.reset();
  EXPECT_TRUE(PumpUntil([&] { return destroyed->resolved; }));
  EXPECT_TRUE(PumpUntil([&] { return watch.expired(); }));
  EXPECT_EQ(asked, 1);
}

// Options {0, 0, 0}: no binder, and the host's navigation-starting handlers are not asked.
TEST_F(WebViewBrowserTest, ScriptCallsAndNativeOperationsNeedTheBinder) {
  const auto view = CreateView({});
  bool asked = false;
  view->GetWebViewController().AddNavigationStartingHandler([&](const std::u16string_view&) {
    asked = true;
    return ControlFlow::Stop;
  });
  Load(*view, server_.Url());
  EXPECT_FALSE(asked);
  auto& js = view->GetJsAppController();
  const auto text = Await(js.CallJavascript(dispatcher_, u"echo", u"[1]"));
  const auto value = Await(js.CallJavascript(dispatcher_, u"echo", std::vector<nlohmann::ordered_json>{1}));
  const auto bound = Await(js.BindNativeOperation(
      dispatcher_, u"op", [](std::u16string_view) { return brimlowutils::promise::Promise<std::u16string>::New({}, [](auto&) {}); }));
  for (const std::exception_ptr& error : {text.error, value.error, bound.error}) {
    ASSERT_TRUE(error);
    try {
      std::rethrow_exception(error);
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), "The web view has no Javascript binder: it was created without enableJsBinder");
    }
  }
}

TEST_F(WebViewBrowserTest, ScriptCallsCarryNestedValuesBothWays) {
  const auto view = CreateView({ContextMenuMode::AllMenus, false, true});
  Load(*view, server_.Url());
  auto& js = view->GetJsAppController();

  const auto text = Await(js.CallJavascript(dispatcher_, u"echo", u"[{\"a\": [1, \"zwölf\", null]}, true]"));
  ASSERT_TRUE(text.value);
  EXPECT_EQ(nlohmann::json::parse(platform::Utf16ToUtf8(*text.value)),
            nlohmann::json::parse(R"([{"a": [1, "zwölf", null]}, true])"));

  const auto value = Await(js.CallJavascript(
      dispatcher_, u"echo",
      std::vector<nlohmann::ordered_json>{nlohmann::ordered_json::parse(R"({"b": {"c": [2.5, "x"]}})"), "s"}));
  ASSERT_TRUE(value.value);
  EXPECT_EQ(*value.value, nlohmann::json::parse(R"([{"b": {"c": [2.5, "x"]}}, "s"])"));

  const auto failed = Await(js.CallJavascript(dispatcher_, u"missing", u"[]"));
  EXPECT_TRUE(failed.error) << "a page function that throws rejects the call";
}

TEST_F(WebViewBrowserTest, NativeOperationsAreBoundAtOnceAndRunOncePerScriptCall) {
  const auto view = CreateView({ContextMenuMode::AllMenus, false, true});
  Load(*view, server_.Url());
  auto& js = view->GetJsAppController();
  std::vector<std::u16string> textCalls;
  std::vector<std::vector<nlohmann::json>> valueCalls;
  using brimlowutils::promise::Promise;
  using brimlowutils::promise::PromiseObject;
  const auto textBound = Watch(js.BindNativeOperation(dispatcher_, u"text", [&](std::u16string_view args) {
    textCalls.emplace_back(args);
    return Promise<std::u16string>::New(dispatcher_, [](const std::shared_ptr<PromiseObject<std::u16string>>& p) {
      p->Resolve(u"{\"got\": [1, {\"n\": null}]}");
    });
  }));
  const auto valueBound = Watch(js.BindNativeOperation(dispatcher_, u"value", [&](std::vector<nlohmann::json> args) {
    valueCalls.push_back(args);
    return Promise<nlohmann::ordered_json>::New(dispatcher_, [&](const std::shared_ptr<PromiseObject<nlohmann::ordered_json>>& p) {
      p->Resolve(nlohmann::ordered_json{{"count", valueCalls.size()}});
    });
  }));
  EXPECT_FALSE(textBound->resolved || valueBound->resolved) << "resolved on the dispatcher, not inside the call";
  ASSERT_TRUE(PumpUntil([&] { return textBound->resolved && valueBound->resolved; }));
  EXPECT_TRUE(textCalls.empty() && valueCalls.empty());

  Await(js.CallJavascript(dispatcher_, u"ask", u"[\"text\", [\"a\", [2]]]"));
  Await(js.CallJavascript(dispatcher_, u"ask", u"[\"value\", [{\"k\": [3]}]]"));
  Await(js.CallJavascript(dispatcher_, u"ask", u"[\"value\", [4]]"));
  ASSERT_TRUE(PumpUntil([&] { return PageState(*view)["answers"].size() == 3; })) << PageState(*view).dump();
  ASSERT_EQ(textCalls.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(platform::Utf16ToUtf8(textCalls[0])), nlohmann::json::parse(R"(["a", [2]])"));
  ASSERT_EQ(valueCalls.size(), 2u);
  EXPECT_EQ(valueCalls[0], std::vector<nlohmann::json>{nlohmann::json::parse(R"({"k": [3]})")});
  EXPECT_EQ(valueCalls[1], std::vector<nlohmann::json>{4});
  EXPECT_EQ(PageState(*view)["answers"], nlohmann::json::parse(
      R"([["ok", {"got": [1, {"n": null}]}], ["ok", {"count": 1}], ["ok", {"count": 2}]])"));
}

TEST_F(WebViewBrowserTest, LoadHtmlShowsTheDocumentFromADataUrl) {
  std::shared_ptr<shell::JsApplicationShell> shell;
  const auto view = CreateView({ContextMenuMode::AllMenus, false, true}, &shell);
  std::vector<bool> completed;
  view->GetWebViewController().AddNavigationCompletedHandler([&](const bool& success) { completed.push_back(success); });
  view->GetWebViewController().LoadHtml({});
  ASSERT_TRUE(PumpUntil([&] { return !completed.empty(); }));
  EXPECT_EQ(BrowserOf(*shell)->GetMainFrame()->GetURL().ToString(), "data:text/html;base64,");

  const std::string page = std::string(kAppPage).replace(std::string(kAppPage).find("plain text"), 10, "Grüße ✓ 日本");
  view->GetWebViewController().LoadHtml(
      std::span(reinterpret_cast<const unsigned char*>(page.data()), page.size()));
  ASSERT_TRUE(PumpUntil([&] { return completed.size() == 2; }));
  EXPECT_EQ(completed, (std::vector<bool>{true, true}));
  EXPECT_NE(PageState(*view)["text"].get<std::string>().find("Grüße ✓ 日本"), std::string::npos);
}

TEST_F(WebViewBrowserTest, NavigationStartingHandlersDecideMainFrameNavigationsOnly) {
  const auto view = CreateView({ContextMenuMode::AllMenus, true, true});
  auto& controller = view->GetWebViewController();
  // Asked in order, they answer 0, 1, 0 about the "stopped" page and 0 about any other.
  std::vector<std::string> asked;
  for (const bool stops : {false, true, false}) {
    controller.AddNavigationStartingHandler([&asked, stops](const std::u16string_view& url) {
      asked.push_back(platform::Utf16ToUtf8(url));
      return stops && url.ends_with(u"stopped") ? ControlFlow::Stop : ControlFlow::Continue;
    });
  }
  std::vector<bool> completed;
  controller.AddNavigationCompletedHandler([&](const bool& success) { completed.push_back(success); });

  const auto stopped = Await(controller.Navigate(dispatcher_, platform::Utf8ToUtf16(server_.Url() + "stopped")));
  EXPECT_TRUE(stopped.error) << "0, 1, 0 cancel the navigation";
  EXPECT_EQ(asked, (std::vector<std::string>(3, server_.Url() + "stopped"))) << "every handler is asked";
  EXPECT_EQ(completed, std::vector<bool>{false});
  EXPECT_EQ(server_.Requests().size(), 0u);

  // A sub-frame's navigation asks nobody and loads.
  asked.clear();
  auto& js = view->GetJsAppController();
  view->GetWebViewController().LoadHtml(
      std::span(reinterpret_cast<const unsigned char*>(kAppPage), sizeof(kAppPage) - 1));
  EXPECT_TRUE(PumpUntil([&] { return completed.size() == 2; }));
  EXPECT_EQ(asked.size(), 3u) << "the main frame's data URL was asked about";
  asked.clear();
  Await(js.CallJavascript(dispatcher_, u"frame", platform::Utf8ToUtf16("[\"" + server_.Url() + "sub\"]")));
  ASSERT_TRUE(PumpUntil([&] { return !server_.Requests().empty(); }));
  EXPECT_EQ(server_.Requests()[0], "GET /sub HTTP/1.1");
  EXPECT_TRUE(asked.empty());
}

class ContextMenuTest : public WebViewBrowserTest {
 protected:
  // Right-clicks the page at (x, y) until the page saw the click; true when a menu popped up (it
  // is closed again).
  bool RightClickShowsMenu(libwebview::api::view::IWebView& view, shell::JsApplicationShell& shell, int x, int y) {
    const CefRefPtr<CefBrowser> browser = BrowserOf(shell);
    const int before = PageState(view)["menus"].get<int>();
    CefMouseEvent at;
    at.x = x;
    at.y = y;
    // The page takes input once its first frame is up, shortly after its load ends: click until then.
    EXPECT_TRUE(PumpUntil([&] {
      if (PageState(view)["menus"].get<int>() > before) return true;
      browser->GetHost()->SendMouseClickEvent(at, MBT_RIGHT, false, 1);
      browser->GetHost()->SendMouseClickEvent(at, MBT_RIGHT, true, 1);
      PumpUntil([] { return false; }, std::chrono::milliseconds(300));
      return false;
    }));
    bool shown = false;
    PumpUntil([&] {
      cefengine::testing::RunOnUiAndWait([&] { shown = QApplication::activePopupWidget() != nullptr; });
      return shown;
    }, std::chrono::seconds(2));
    cefengine::testing::RunOnUiAndWait([] {
      if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
    });
    return shown;
  }
};

constexpr int kPlainX = 40, kPlainY = 30, kFieldX = 50, kFieldY = 170;

TEST_F(ContextMenuTest, EditMenusOnlyShowsMenusOnSelectionsAndFields) {
  std::shared_ptr<shell::JsApplicationShell> shell;
  const auto view = CreateView({ContextMenuMode::EditMenusOnly, false, true}, &shell);
  Load(*view, server_.Url());
  EXPECT_FALSE(RightClickShowsMenu(*view, *shell, kPlainX, kPlainY)) << "plain content";
  EXPECT_TRUE(RightClickShowsMenu(*view, *shell, kFieldX, kFieldY)) << "a text field";
  Await(view->GetJsAppController().CallJavascript(dispatcher_, u"select", u"[\"plain\"]"));
  EXPECT_TRUE(RightClickShowsMenu(*view, *shell, kPlainX, kPlainY)) << "selected text";
}

TEST_F(ContextMenuTest, AllMenusShowsThemOnPlainContent) {
  std::shared_ptr<shell::JsApplicationShell> shell;
  const auto view = CreateView({ContextMenuMode::AllMenus, false, true}, &shell);
  Load(*view, server_.Url());
  EXPECT_TRUE(RightClickShowsMenu(*view, *shell, kPlainX, kPlainY));
}

// Options {2, 1, 1}: no menus anywhere, the host's handlers asked, the binder present.
TEST_F(ContextMenuTest, NoMenusWithHandlersAndBinder) {
  std::shared_ptr<shell::JsApplicationShell> shell;
  const auto view = CreateView({ContextMenuMode::NoMenus, true, true}, &shell);
  int asked = 0;
  view->GetWebViewController().AddNavigationStartingHandler([&](const std::u16string_view&) {
    ++asked;
    return ControlFlow::Continue;
  });
  Load(*view, server_.Url());
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(RightClickShowsMenu(*view, *shell, kPlainX, kPlainY));
  EXPECT_FALSE(RightClickShowsMenu(*view, *shell, kFieldX, kFieldY));
  Await(view->GetJsAppController().CallJavascript(dispatcher_, u"select", u"[\"plain\"]"));
  EXPECT_FALSE(RightClickShowsMenu(*view, *shell, kPlainX, kPlainY));
}

// Real X key events on the browser inside the host window: a held key repeats (sent again without
// a release), and the page records each key-down it gets ("*" marks a repeat).
class HotKeyTest : public WebViewBrowserTest {
 protected:
  // Holds `key` for two repeats; returns the page's keys and whether developer tools are open.
  std::pair<nlohmann::json, bool> HoldKey(const char* key, bool allowDevTools) {
    SetTweak(u"AllowDevTools", allowDevTools ? 1 : 0);
    std::shared_ptr<shell::JsApplicationShell> shell;
    const auto view = CreateView({ContextMenuMode::AllMenus, false, true}, &shell);
    Load(*view, server_.Url());
    const CefWindowHandle own = BrowserWindowIn(host_.id());
    EXPECT_NE(own, 0u);
    const std::string target = std::to_string(own);
    const std::string focus = "xdotool windowfocus --sync " + target;
    EXPECT_EQ(std::system(focus.c_str()), 0);
    // Until the page takes input, nothing reaches it: tap another key until the page saw one, so
    // the key under test is held exactly once however slow the machine is.
    EXPECT_TRUE(PumpUntil([&] {
      if (!PageState(*view)["keys"].empty()) return true;
      EXPECT_EQ(std::system("xdotool key x"), 0);
      return false;
    }));
    // The X server repeats a held key after its auto-repeat delay (660 ms by default).
    const std::string hold = std::string("xdotool keydown ") + key + " sleep 1 keyup " + key;
    EXPECT_EQ(std::system(hold.c_str()), 0);
    PumpUntil([] { return false; }, std::chrono::milliseconds(500));
    const CefRefPtr<CefBrowser> browser = BrowserOf(*shell);
    bool devTools = false;
    cefengine::testing::RunOnUiAndWait([&] { devTools = browser->GetHost()->HasDevTools(); });
    const nlohmann::json state = PageState(*view);
    nlohmann::json keys = nlohmann::json::array();
    for (const auto& k : state["keys"]) {
      if (k != "x" && k != "x*") keys.push_back(k);
    }
    return {keys, devTools};
  }
};

// Each key-down the page saw: 1 for a first press, 0 for a repeat.
std::vector<int> Presses(const nlohmann::json& keys, const std::string& key) {
  std::vector<int> presses;
  for (const auto& k : keys) {
    EXPECT_TRUE(k == key || k == key + "*") << k;
    presses.push_back(k == key);
  }
  return presses;
}

// With hot keys the first key-down opens the developer tools and stays from the page; the
// repeats reach it.
TEST_F(HotKeyTest, HeldF12OpensDeveloperToolsOnce) {
  const auto [keys, devTools] = HoldKey("F12", true);
  EXPECT_TRUE(devTools);
  const std::vector<int> presses = Presses(keys, "F12");
  EXPECT_FALSE(presses.empty()) << "the repeats reach the page";
  EXPECT_EQ(std::count(presses.begin(), presses.end(), 1), 0) << keys;
}

TEST_F(HotKeyTest, HeldF11OpensDeveloperToolsOnce) {
  const auto [keys, devTools] = HoldKey("F11", true);
  EXPECT_TRUE(devTools);
  const std::vector<int> presses = Presses(keys, "F11");
  EXPECT_FALSE(presses.empty());
  EXPECT_EQ(std::count(presses.begin(), presses.end(), 1), 0) << keys;
}

TEST_F(HotKeyTest, WithoutTheTweakKeysReachThePage) {
  const auto [keys, devTools] = HoldKey("F12", false);
  EXPECT_FALSE(devTools);
  const std::vector<int> presses = Presses(keys, "F12");
  // The first press and its repeats reach the page. How many presses the page sees as fresh is X's
  // to say: a busy client can miss that a release and a press of a repeat belong together.
  ASSERT_GE(presses.size(), 2u) << keys;
  EXPECT_EQ(presses[0], 1) << keys;
}

}  // namespace
}  // namespace cefsetup::testing
