// A page's navigation requests and authentication challenges held for the owner, against the
// system's Chromium off screen and the loopback test server (which also acts as a proxy): what each
// request tells, and what each answer does to the page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>


#include "cef/devtools/chromium_process.h"
#include "cef/devtools/devtools_connection.h"
#include "cef/devtools/request_interceptor.h"
#include "cef/devtools/tests/scratch_profile.h"
#include "cef/engine/tests/support/test_server.h"

namespace {

using namespace std::chrono_literals;
using cef::devtools::ChromiumOptions;
using cef::devtools::ChromiumProcess;
using cef::devtools::DevToolsConnection;
using cef::devtools::RequestInterceptor;
using cef::devtools::testing::Eventually;
using cef::devtools::testing::ScratchProfile;
using cefengine::testing::TestServer;
using Json = DevToolsConnection::Json;
using Navigation = RequestInterceptor::Navigation;
using AuthChallenge = RequestInterceptor::AuthChallenge;

class RequestInterceptorTest : public ::testing::Test {
 protected:
  void SetUp() override { OpenPage(""); }
  void TearDown() override { StopIntercepting(); }

  Json Evaluate(const std::string& script) {
    return connection_.Call("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}, {"awaitPromise", true}}, session_)
        .at("result")
        .value("value", Json());
  }

  // A fresh page, in the browser context `context` when given, its requests held.
  void OpenPage(const std::string& context) {
    StopIntercepting();
    Json params{{"url", "about:blank"}};
    if (!context.empty()) params["browserContextId"] = context;
    const std::string target = connection_.Call("Target.createTarget", params).at("targetId");
    const std::string session =
        connection_.Call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}).at("sessionId");
    auto interceptor = std::make_unique<RequestInterceptor>(
        connection_, session,
        [this](const Navigation& n) { Record(navigations_, n); },
        [this](const AuthChallenge& c) { Record(challenges_, c); });
    std::lock_guard guard(mutex_);
    session_ = session;
    interceptor_ = std::move(interceptor);
  }
  // Its requests go on unheld; the page stays.
  void StopIntercepting() {
    std::unique_ptr<RequestInterceptor> interceptor;
    std::unique_ptr<RequestInterceptor> frameInterceptor;
    {
      std::lock_guard guard(mutex_);
      interceptor.swap(interceptor_);
      frameInterceptor.swap(frameInterceptor_);
    }
  }

  // On the reader thread, with mutex_ held by the listener: the test answers later, from its own thread.
  template <class T>
  void Record(std::deque<T>& told, const T& what) {
    told.push_back(what);
    changed_.notify_all();
  }
  // What the page told next, waiting up to 15 s.
  template <class T>
  T Next(std::deque<T>& told) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 15s, [&] { return !told.empty(); })) {
      ADD_FAILURE() << "nothing was told";
      throw std::runtime_error("nothing was told");
    }
    T first = std::move(told.front());
    told.pop_front();
    return first;
  }
  Navigation NextNavigation() { return Next(navigations_); }
  AuthChallenge NextChallenge() { return Next(challenges_); }
  std::string NextAttachedSession() { return Next(attachedSessions_); }
  int Loads() {
    std::lock_guard guard(mutex_);
    return loads_;
  }

  // Navigates the page there, allowing its request, and waits until it shows.
  void Load(const std::string& url) {
    connection_.Send("Page.navigate", {{"url", url}}, session_);  // its answer waits for the decision
    const Navigation navigation = NextNavigation();
    EXPECT_EQ(navigation.url, url);
    EXPECT_TRUE(navigation.isMainFrame);
    EXPECT_EQ(navigation.frameId, interceptor_->mainFrameId());
    EXPECT_EQ(navigation.reason, "") << "the page did not ask for it";
    EXPECT_TRUE(interceptor_->Allow(navigation.requestId));
    ASSERT_TRUE(Eventually([&] { return Evaluate("location.href + ' ' + document.readyState") == url + " complete"; }));
  }

  TestServer server_;
  ScratchProfile profile_;
  ChromiumProcess chromium_{ChromiumOptions{profile_.path(), true, {}}};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::unique_ptr<RequestInterceptor> interceptor_;       // the page's; written under mutex_
  std::unique_ptr<RequestInterceptor> frameInterceptor_;  // an out-of-process frame's; written under mutex_
  std::deque<std::string> attachedSessions_;              // of the page's frames; guarded by mutex_
  std::deque<Navigation> navigations_;                    // guarded by mutex_
  std::deque<AuthChallenge> challenges_;                  // guarded by mutex_
  int loads_ = 0;                                         // of the page's documents; guarded by mutex_
  std::string session_;                                   // the page's; written under mutex_
  DevToolsConnection connection_{
      chromium_.commandFd(), chromium_.messageFd(),
      [this](const std::string& method, const Json& params, const std::string& session) {
        std::lock_guard guard(mutex_);
        if (method == "Page.frameNavigated" && session == session_) ++loads_;
        if (method == "Target.attachedToTarget" && params.at("targetInfo").at("type") == "iframe") {
          Record(attachedSessions_, params.at("sessionId").get<std::string>());
        }
        if (interceptor_) interceptor_->HandleEvent(method, params, session);
        if (frameInterceptor_) frameInterceptor_->HandleEvent(method, params, session);
      }};
};

// Each way a page asks for a navigation, told with its method, post data, reason and the user's part.
TEST_F(RequestInterceptorTest, TellsWhatThePageAskedFor) {
  struct Case {
    const char* name;
    const char* script;  // run in /empty
    const char* path;
    const char* method;
    const char* postData;
    const char* reason;
    bool click = false;  // the user clicks into the page's top left after the script ran
  };
  const Case cases[] = {
      {"click", "document.body.innerHTML = '<a href=\"/green\" style=\"display:block;height:100px\">go</a>'", "/green",
       "GET", "", "anchorClick", true},
      {"link", "document.body.innerHTML = '<a id=a href=\"/green#top\">go</a>'; a.click()", "/green", "GET", "",
       "anchorClick"},
      {"form get",
       "document.body.innerHTML = '<form id=f action=\"/green\"><input name=a value=1></form>'; f.submit()",
       "/green?a=1", "GET", "", "formSubmissionGet"},
      {"form post",
       "document.body.innerHTML = '<form id=f method=post action=\"/green\"><input name=a value=\"x y\">"
       "<input name=b value=2></form>'; f.submit()",
       "/green", "POST", "a=x+y&b=2", "formSubmissionPost"},
      {"script", "location.href = '/green'", "/green", "GET", "", "scriptInitiated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(server_.Url("/empty"));
    Evaluate(c.script);
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      if (!c.click) break;
      connection_.Call("Input.dispatchMouseEvent", {{"type", type}, {"x", 10}, {"y", 10}, {"button", "left"}, {"clickCount", 1}},
           session_);
    }
    const Navigation navigation = NextNavigation();
    EXPECT_EQ(navigation.url, server_.Url(c.path));
    EXPECT_EQ(navigation.method, c.method);
    EXPECT_EQ(navigation.hasPostData, *c.postData != '\0');
    EXPECT_EQ(navigation.postData, c.postData);
    EXPECT_EQ(navigation.reason, c.reason);
    EXPECT_EQ(navigation.userGesture, c.click);
    EXPECT_TRUE(navigation.isMainFrame);
    EXPECT_FALSE(navigation.isRedirect);
    EXPECT_TRUE(interceptor_->Cancel(navigation.requestId));
  }
}

TEST_F(RequestInterceptorTest, TellsAServerRedirectApartFromTheFirstRequest) {
  Load(server_.Url("/empty"));
  Evaluate("location.href = '/redirect'");
  const Navigation first = NextNavigation();
  EXPECT_EQ(first.url, server_.Url("/redirect"));
  EXPECT_FALSE(first.isRedirect);
  EXPECT_EQ(first.reason, "scriptInitiated");
  ASSERT_TRUE(interceptor_->Allow(first.requestId));

  const Navigation hop = NextNavigation();
  EXPECT_EQ(hop.url, server_.Url("/green"));
  EXPECT_TRUE(hop.isRedirect);
  EXPECT_EQ(hop.reason, "scriptInitiated") << "the reason follows the redirect";
  EXPECT_TRUE(hop.isMainFrame);
  ASSERT_TRUE(interceptor_->Allow(hop.requestId));
  EXPECT_TRUE(Eventually([&] { return Evaluate("document.title") == "green"; }));
}

// The sub-frames of /frames, one of this origin and one of another, in a process of its own.
TEST_F(RequestInterceptorTest, TellsSubFramesFromTheMainFrame) {
  connection_.Send("Page.navigate", {{"url", server_.Url("/frames")}}, session_);
  const Navigation main = NextNavigation();
  EXPECT_TRUE(main.isMainFrame);
  EXPECT_TRUE(interceptor_->Allow(main.requestId));
  std::set<std::string> urls;
  for (int i = 0; i < 2; ++i) {
    const Navigation child = NextNavigation();
    urls.insert(child.url);
    EXPECT_FALSE(child.isMainFrame);
    EXPECT_NE(child.frameId, interceptor_->mainFrameId());
    EXPECT_EQ(child.reason, "initialFrameNavigation");
    EXPECT_TRUE(interceptor_->Allow(child.requestId));
  }
  EXPECT_THAT(urls, ::testing::UnorderedElementsAre(server_.Url("/child"),
                                                    server_.OtherSiteUrl("/child")));
  EXPECT_TRUE(Eventually([&] {
    return Evaluate("frames.length === 2 && frames[0].document.body.innerText") == "child";
  }));
}

// A cross-site frame moves to a process of its own after its first navigation; from then on its
// requests are held through its own session, which the page's auto-attach holds until it is ready.
TEST_F(RequestInterceptorTest, HoldsAnOutOfProcessFrameThroughItsOwnSession) {
  connection_.Call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, session_);
  connection_.Send("Page.navigate", {{"url", server_.Url("/frames")}}, session_);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(interceptor_->Allow(NextNavigation().requestId));

  const std::string frameSession = NextAttachedSession();
  auto frameInterceptor = std::make_unique<RequestInterceptor>(
      connection_, frameSession, [this](const Navigation& n) { Record(navigations_, n); },
      [this](const AuthChallenge& c) { Record(challenges_, c); });
  EXPECT_EQ(frameInterceptor->mainFrameId(), "") << "a frame's session holds no main frame";
  {
    std::lock_guard guard(mutex_);
    frameInterceptor_ = std::move(frameInterceptor);
  }
  connection_.Call("Runtime.runIfWaitingForDebugger", Json::object(), frameSession);

  const std::string green = server_.OtherSiteUrl("/green");
  Evaluate("frames[1].location = '" + green + "'");
  const Navigation navigation = NextNavigation();
  EXPECT_EQ(navigation.url, green);
  EXPECT_FALSE(navigation.isMainFrame);
  EXPECT_TRUE(frameInterceptor_->Cancel(navigation.requestId)) << "held by the frame's interceptor";
  EXPECT_FALSE(interceptor_->Cancel(navigation.requestId)) << "not the page's";
}

TEST_F(RequestInterceptorTest, ACancelledNavigationLeavesTheOldPage) {
  Load(server_.Url("/empty"));
  Evaluate("window.marker = 1; location.href = '/red'");
  const Navigation navigation = NextNavigation();
  const int loads = Loads();
  EXPECT_TRUE(interceptor_->Cancel(navigation.requestId));
  EXPECT_FALSE(interceptor_->Cancel(navigation.requestId)) << "answered once";
  EXPECT_FALSE(interceptor_->Allow(navigation.requestId)) << "answered once";
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(Loads(), loads) << "no document was loaded";
  EXPECT_EQ(Evaluate("location.href + ' ' + window.marker"), server_.Url("/empty") + " 1");
}

// The interceptor's end lets its page's held requests go on.
TEST_F(RequestInterceptorTest, RequestsStillHeldGoOnAtTheEnd) {
  Load(server_.Url("/empty"));
  Evaluate("location.href = '/green'");
  NextNavigation();
  StopIntercepting();
  EXPECT_TRUE(Eventually([&] { return Evaluate("document.title") == "green"; }));
}

// A 401 and a 407 from a proxy (a browser context of its own; loopback goes through it only with
// <-loopback>), each answered with credentials once and with a cancel, which shows the refusal.
TEST_F(RequestInterceptorTest, AChallengeNamesItsSourceAndIsAnsweredOnce) {
  struct Case {
    const char* name;
    bool proxy;
    bool answered;
    const char* shown;  // the page's text then
  };
  const Case cases[] = {
      {"server, credentials", false, true, "welcome"},
      {"server, cancelled", false, false, "auth"},
      {"proxy, credentials", true, true, "welcome"},
      {"proxy, cancelled", true, false, "proxy auth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Credentials are remembered per browser context: each case has one of its own.
    const Json proxy{{"proxyServer", server_.Url("")}, {"proxyBypassList", "<-loopback>"}};
    OpenPage(connection_.Call("Target.createBrowserContext", c.proxy ? proxy : Json::object()).at("browserContextId"));
    connection_.Send("Page.navigate", {{"url", server_.Url("/auth")}}, session_);
    ASSERT_TRUE(interceptor_->Allow(NextNavigation().requestId));

    AuthChallenge challenge = NextChallenge();
    if (c.proxy) {
      // The proxy let through, the server asks next.
      EXPECT_TRUE(challenge.isProxy);
      EXPECT_EQ(challenge.realm, "proxy");
      EXPECT_EQ(challenge.host, "127.0.0.1");
      EXPECT_EQ(challenge.port, server_.port());
      EXPECT_EQ(challenge.scheme, "basic");
      EXPECT_EQ(challenge.url, server_.Url("/auth"));
      if (!c.answered) {
        EXPECT_TRUE(interceptor_->CancelAuth(challenge.requestId));
        EXPECT_TRUE(Eventually([&] { return Evaluate("document.body.innerText") == c.shown; }));
        continue;
      }
      EXPECT_TRUE(interceptor_->ProvideCredentials(challenge.requestId, "puser", "psecret"));
      challenge = NextChallenge();
    }
    EXPECT_FALSE(challenge.isProxy);
    EXPECT_EQ(challenge.realm, "server");
    EXPECT_EQ(challenge.host, "127.0.0.1");
    EXPECT_EQ(challenge.port, server_.port());
    EXPECT_EQ(challenge.scheme, "basic");
    if (c.answered) {
      EXPECT_TRUE(interceptor_->ProvideCredentials(challenge.requestId, "user", "secret"));
    } else {
      EXPECT_TRUE(interceptor_->CancelAuth(challenge.requestId));
    }
    EXPECT_FALSE(interceptor_->CancelAuth(challenge.requestId)) << "answered once";
    EXPECT_TRUE(Eventually([&] { return Evaluate("document.body.innerText") == c.shown; }));
    std::lock_guard guard(mutex_);
    EXPECT_TRUE(challenges_.empty()) << "credentials given once were enough";
  }
}

}  // namespace
