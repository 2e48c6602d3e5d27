// Script in pages against the engine: console messages, code run under a page's policy, frames,
// process messages both ways.
#include "cef/engine/tests/support/engine_browser_test.h"

namespace {

using namespace cefengine::testing;
using namespace std::chrono_literals;

TEST_F(EngineBrowserTest, ConsoleMessagesAndScriptErrorsReachTheDisplayHandler) {
  Start();
  Open(server_.Url("/console"));
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return !client_->console.empty(); }); }));
  client_->Locked([&] {
    EXPECT_EQ(client_->console[0].level, LOGSEVERITY_WARNING);
    EXPECT_EQ(client_->console[0].message, CefString("hello from the page"));
  });
  Browser()->GetMainFrame()->ExecuteJavaScript("var x = 1;\nthrow new Error('boom');", "native.js", 1);
  EXPECT_TRUE(WaitFor([&] {
    return client_->Locked([&] {
      return client_->console.size() == 2 && client_->console[1].level == LOGSEVERITY_ERROR &&
             client_->console[1].message.ToString().find("Error: boom") != std::string::npos;
    });
  }));
}

// The code runs as the embedder's own script: a policy that forbids eval does not stop it, its
// top-level declarations stay visible to later scripts, and its errors name its URL and line.
TEST_F(EngineBrowserTest, ScriptRunsUnderAPolicyWithoutEvalAndItsErrorsNameItsSource) {
  Start();
  Open(server_.Url("/csp"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  CefRefPtr<CefFrame> frame = Browser()->GetMainFrame();
  frame->ExecuteJavaScript("const answer = 42;", "", 0);
  frame->ExecuteJavaScript("__cefBridge.send('ran', [{t: 3, v: answer}]);", "", 0);
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return !client_->messages.empty(); }); }));
  client_->Locked([&] {
    EXPECT_EQ(client_->messages[0]->GetName(), CefString("ran"));
    EXPECT_EQ(client_->messages[0]->GetArgumentList()->GetInt(0), 42);
  });

  frame->ExecuteJavaScript("var x = 1;\n\nthrow new Error('boom');", "http://scripts.test/native.js", 10);
  ASSERT_TRUE(WaitFor([&] {
    return client_->Locked([&] {
      return !client_->console.empty() && client_->console.back().message.ToString().find("boom") != std::string::npos;
    });
  }));
  client_->Locked([&] {
    const auto& error = client_->console.back();
    EXPECT_EQ(error.level, LOGSEVERITY_ERROR);
    EXPECT_EQ(error.source, CefString("http://scripts.test/native.js"));
    EXPECT_EQ(error.line, 12);
  });
}

// Each frame is its own, one of another origin included: identity, script, messages and loads.
TEST_F(EngineBrowserTest, SubFramesRunScriptTakeMessagesAndLoadOnTheirOwn) {
  Start();
  Open(server_.Url("/frames"));
  CefRefPtr<CefBrowser> browser = Browser();
  const std::string crossUrl = "http://localhost:" + std::to_string(server_.port()) + "/child";
  ASSERT_TRUE(WaitFor([&] {
    CefRefPtr<CefFrame> cross = browser->GetFrame("cross");
    return browser->GetFrameCount() == 3 && cross && cross->GetURL() == CefString(crossUrl);
  }));
  std::vector<CefString> names;
  browser->GetFrameNames(names);
  EXPECT_THAT(names, ::testing::UnorderedElementsAre(CefString(), CefString("same"), CefString("cross")));
  std::vector<std::int64_t> ids;
  browser->GetFrameIdentifiers(ids);
  ASSERT_EQ(std::set<std::int64_t>(ids.begin(), ids.end()).size(), 3u);
  CefRefPtr<CefFrame> main = browser->GetMainFrame();
  for (const char* name : {"same", "cross"}) {
    SCOPED_TRACE(name);
    CefRefPtr<CefFrame> frame = browser->GetFrame(name);
    EXPECT_FALSE(frame->IsMain());
    EXPECT_TRUE(frame->IsValid());
    EXPECT_EQ(frame->GetName(), CefString(name));
    EXPECT_EQ(frame->GetParent()->GetIdentifier(), main->GetIdentifier());
    EXPECT_EQ(browser->GetFrame(frame->GetIdentifier())->GetName(), CefString(name));
  }
  EXPECT_EQ(browser->GetFrame("same")->GetURL(), CefString(server_.Url("/child")));

  // Code runs in the frame it was given to, and what it sends arrives with that frame.
  for (const auto id : ids) browser->GetFrame(id)->ExecuteJavaScript("__cefBridge.send('at', [{t: 5, v: location.href}]);", "", 0);
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->messages.size() == 3; }); }));
  client_->Locked([&] {
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      CefRefPtr<CefFrame> from = browser->GetFrame(client_->messageFrames[i]);
      ASSERT_TRUE(from);
      EXPECT_EQ(client_->messages[i]->GetArgumentList()->GetString(0), from->GetURL());
    }
  });

  // A message to the cross-origin frame reaches its script only; a load there leaves the top alone.
  CefRefPtr<CefFrame> cross = browser->GetFrame("cross");
  const std::string echo = "__cefBridge.onMessage((name) => __cefBridge.send(name + 'Echo', [{t: 5, v: location.host}]));"
                           "__cefBridge.send('listening', []);";
  for (const auto id : ids) browser->GetFrame(id)->ExecuteJavaScript(echo, "", 0);
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->messages.size() == 6; }); }));
  cross->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("ping"));
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->messages.size() == 7; }); }));
  // Messages to a frame and back keep their order: a ping that went astray would have been echoed
  // before the probes that follow it.
  for (CefRefPtr<CefFrame> frame : {main, browser->GetFrame("same")})
    frame->SendProcessMessage(PID_RENDERER, CefProcessMessage::Create("probe"));
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->messages.size() >= 9; }); }));
  client_->Locked([&] {
    ASSERT_EQ(client_->messages.size(), 9u);
    EXPECT_EQ(client_->messages[6]->GetName(), CefString("pingEcho"));
    EXPECT_EQ(client_->messageFrames[6], cross->GetIdentifier());
    EXPECT_EQ(client_->messages[6]->GetArgumentList()->GetString(0), CefString("localhost:" + std::to_string(server_.port())));
    for (std::size_t i : {7u, 8u}) EXPECT_EQ(client_->messages[i]->GetName(), CefString("probeEcho"));
  });
  cross->LoadURL(server_.Url("/green"));
  EXPECT_TRUE(WaitFor([&] { return cross->GetURL() == CefString(server_.Url("/green")); }));
  EXPECT_EQ(browser->GetFrame("cross")->GetIdentifier(), cross->GetIdentifier()) << "a frame keeps its id";
  EXPECT_EQ(main->GetURL(), CefString(server_.Url("/frames")));
}

TEST_F(EngineBrowserTest, ProcessMessagesTravelBothWaysWithTheirTypes) {
  Start();
  Open(server_.Url("/green"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  Browser()->GetMainFrame()->ExecuteJavaScript(
      "__cefBridge.onMessage((name, args) => __cefBridge.send(name + 'Echo', args)); __cefBridge.send('listening', []);",
      "", 0);
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return !client_->messages.empty(); }); }));
  CefRefPtr<CefProcessMessage> ping = CefProcessMessage::Create("ping");
  CefRefPtr<CefListValue> args = ping->GetArgumentList();
  args->SetInt(0, 7);
  args->SetDouble(1, 2.0);  // stays a double: the page passes typed values on as they are
  args->SetString(2, u"\u00e9\U0001F600");
  args->SetBool(3, true);
  args->SetNull(4);
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetList("l", CefListValue::Create());
  args->SetDictionary(5, dict);
  const unsigned char bytes[] = {0, 255, 16};
  args->SetBinary(6, CefBinaryValue::Create(bytes, sizeof bytes));
  Browser()->GetMainFrame()->SendProcessMessage(PID_RENDERER, ping);
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->messages.size() == 2; }); }))
      << (client_->console.empty() ? std::string() : client_->console.back().message.ToString());
  client_->Locked([&] {
    EXPECT_EQ(client_->messages[1]->GetName(), CefString("pingEcho"));
    EXPECT_TRUE(client_->messages[1]->GetArgumentList()->IsEqual(args));
  });
}


// Without a render-process handler of the application, the engine's renderers run the message
// router's page half with the default names, as the sub-process program would.
TEST_F(EngineBrowserTest, PagesHaveTheMessageRouterWithItsDefaultNames) {
  Start();
  Open(server_.Url("/green"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  Browser()->GetMainFrame()->ExecuteJavaScript("cefclientSendQuery('op', [true], () => {}, () => {});", "", 0);
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return !client_->messages.empty(); }); }));
  client_->Locked([&] {
    EXPECT_EQ(client_->messages[0]->GetName(), CefString("cefclientSendQueryMsg"));
    CefRefPtr<CefListValue> args = client_->messages[0]->GetArgumentList();
    EXPECT_NE(args->GetInt(0), 0) << "a context id";
    EXPECT_EQ(args->GetInt(1), 1) << "the first request id";
    EXPECT_EQ(args->GetString(2), CefString("op"));
    EXPECT_TRUE(args->GetList(3)->GetBool(0));
    EXPECT_FALSE(args->GetBool(4));
  });
}

}  // namespace
