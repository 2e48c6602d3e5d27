// Our script in an isolated world of every frame of a page under script-src 'self', against the
// system's Chromium off screen: it runs before the page's first script, in the main frame, a frame
// of the same site and one of another site (a target of its own); the page's script sees nothing
// of it; its calls come tagged with their frame; script runs in the world of a given frame; a
// frame's new document gets the world again, in its process or another.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "cef/devtools/chromium_process.h"
#include "cef/devtools/devtools_connection.h"
#include "cef/devtools/page_script_world.h"
#include "cef/devtools/tests/scratch_profile.h"
#include "cef/engine/tests/support/test_server.h"

namespace {

using namespace std::chrono_literals;
using cef::devtools::ChromiumOptions;
using cef::devtools::ChromiumProcess;
using cef::devtools::DevToolsConnection;
using cef::devtools::PageScriptWorld;
using cef::devtools::testing::ScratchProfile;
using cefengine::testing::TestServer;
using Json = DevToolsConnection::Json;
using ::testing::HasSubstr;
using ::testing::Not;

// Reports each document it runs in, and whether it saw the page's first script run (which signals
// it with an event on the document both worlds share).
constexpr char kWorldScript[] =
    "window.worldSecret = 42;"
    "const post = (kind) => brimlowPost(JSON.stringify({kind, url: location.href}));"
    "post('ran');"
    "document.addEventListener('page-script', () => post('saw the page script'));";

class PageScriptWorldTest : public ::testing::Test {
 protected:
  struct Call {
    std::string frameId;
    std::string kind;
    std::string url;
  };

  PageScriptWorldTest() {
    target_ = connection_.Call("Target.createTarget", {{"url", "about:blank"}}).at("targetId");
    session_ = connection_.Call("Target.attachToTarget", {{"targetId", target_}, {"flatten", true}}).at("sessionId");
    world_.emplace(connection_, session_, kWorldScript, [this](const std::string& frameId, const std::string& payload) {
      const Json call = Json::parse(payload);
      std::lock_guard guard(callsMutex_);
      calls_.push_back({frameId, call.at("kind"), call.at("url")});
      called_.notify_all();
    });
    {
      std::lock_guard guard(routeMutex_);
      routed_ = &*world_;
    }
    world_->Install();
  }
  ~PageScriptWorldTest() override {
    std::lock_guard guard(routeMutex_);
    routed_ = nullptr;
  }

  // The frame of the first call of that kind from the document at `url`, waiting up to 15 s.
  std::optional<std::string> AwaitCall(const std::string& kind, const std::string& url) {
    std::unique_lock lock(callsMutex_);
    std::optional<std::string> frameId;
    called_.wait_for(lock, 15s, [&] {
      for (const Call& call : calls_) {
        if (call.kind == kind && call.url == url) return (frameId = call.frameId).has_value();
      }
      return false;
    });
    return frameId;
  }

  // The frames of /world by name (main, same, cross) with their documents, once each saw its
  // page's first script.
  std::map<std::string, std::string> LoadWorld() {
    {
      std::lock_guard guard(callsMutex_);
      calls_.clear();
    }
    connection_.Call("Page.navigate", {{"url", server_.Url("/world")}}, session_);
    std::map<std::string, std::string> frames;
    for (const auto& [name, url] : FrameUrls()) {
      const std::optional<std::string> frameId = AwaitCall("saw the page script", url);
      if (!frameId) throw std::runtime_error("the world in frame " + name + " did not see the page's script");
      frames[name] = *frameId;
    }
    return frames;
  }
  std::map<std::string, std::string> FrameUrls() const {
    return {{"main", server_.Url("/world")},
            {"same", server_.Url("/world-child")},
            {"cross", server_.OtherSiteUrl("/world-child")}};
  }

  TestServer server_;
  ScratchProfile profile_;
  ChromiumProcess chromium_{ChromiumOptions{profile_.path(), true, {}}};
  std::mutex routeMutex_;
  PageScriptWorld* routed_ = nullptr;  // guarded by routeMutex_
  DevToolsConnection connection_{chromium_.commandFd(), chromium_.messageFd(),
                                 [this](const std::string& method, const Json& params, const std::string& session) {
                                   std::lock_guard guard(routeMutex_);
                                   if (routed_) routed_->OnEvent(method, params, session);
                                 }};
  std::mutex callsMutex_;
  std::condition_variable called_;
  std::vector<Call> calls_;  // guarded by callsMutex_
  std::string target_;
  std::string session_;
  std::optional<PageScriptWorld> world_;
};

// Each frame's world saw its page's first script run, and its calls name that very frame: the
// page's, the one of its frame tree, the other site's own target.
TEST_F(PageScriptWorldTest, RunsBeforeThePageScriptInEveryFrameAndTagsCallsWithTheirFrame) {
  EXPECT_EQ(AwaitCall("ran", "about:blank"), target_) << "the document there was at installation got the world at once";
  const auto frames = LoadWorld();
  EXPECT_EQ(frames.at("main"), target_);
  std::string sameFrame;
  for (const Json& child : connection_.Call("Page.getFrameTree", {}, session_).at("frameTree").value("childFrames", Json::array())) {
    if (child.at("frame").value("name", "") == "same") sameFrame = child.at("frame").at("id");
  }
  EXPECT_EQ(frames.at("same"), sameFrame);
  std::string crossTarget;
  // Without a filter of its own, getTargets leaves frames out.
  const Json targets = connection_.Call("Target.getTargets", {{"filter", Json::array({Json::object()})}}).at("targetInfos");
  for (const Json& target : targets) {
    if (target.value("type", "") == "iframe" && target.value("url", "") == FrameUrls().at("cross")) {
      crossTarget = target.at("targetId");
    }
  }
  EXPECT_EQ(frames.at("cross"), crossTarget) << "a frame of another site is a target of its own";
  EXPECT_EQ((std::set{frames.at("main"), frames.at("same"), frames.at("cross")}).size(), 3u);
  EXPECT_EQ(world_->Evaluate(frames.at("main"), "document.documentElement.dataset.inline ?? 'refused'"), "refused")
      << "the page's policy holds for its own inline script";
}

// What the page's own script found on its window, in each frame: its own global, but neither the
// binding nor the world's globals, which the world itself does have.
TEST_F(PageScriptWorldTest, ThePageSeesNothingOfTheWorld) {
  for (const auto& [name, frameId] : LoadWorld()) {
    SCOPED_TRACE(name);
    const Json globals = world_->Evaluate(frameId, "document.documentElement.dataset.globals");
    ASSERT_TRUE(globals.is_string());
    EXPECT_THAT(globals.get<std::string>(), HasSubstr("pageGlobal"));
    EXPECT_THAT(globals.get<std::string>(), Not(HasSubstr(PageScriptWorld::kBindingName)));
    EXPECT_THAT(globals.get<std::string>(), Not(HasSubstr("worldSecret")));
    EXPECT_EQ(world_->Evaluate(frameId, std::string("typeof worldSecret + ' ' + typeof ") + PageScriptWorld::kBindingName),
              "number function");
  }
}

TEST_F(PageScriptWorldTest, EvaluatesInTheWorldOfTheFrameItIsGiven) {
  const auto frames = LoadWorld();
  for (const auto& [name, url] : FrameUrls()) {
    SCOPED_TRACE(name);
    EXPECT_EQ(world_->Evaluate(frames.at(name), "[location.href, document.title]"),
              Json::array({url, name == "main" ? "world" : "child"}));
  }
  EXPECT_EQ(world_->Evaluate(frames.at("cross"), "new Promise((resolve) => setTimeout(() => resolve(7), 10))"), 7);
  EXPECT_THAT([&] { world_->Evaluate(frames.at("same"), "throw new Error('boom')"); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("boom")));
  EXPECT_THAT([&] { world_->Evaluate("no-such-frame", "1"); },
              ::testing::ThrowsMessage<std::runtime_error>(HasSubstr("no script world")));
}

// A frame's next document gets the world again before its script, whether it stays in its
// process, comes back into the page's, or moves out to one of its own; the frame keeps its id.
TEST_F(PageScriptWorldTest, ANavigatedFrameGetsTheWorldAgain) {
  struct Case {
    const char* frame;
    bool otherSite;  // where it goes
  };
  for (const Case& c : {Case{"main", false}, Case{"same", false}, Case{"cross", true}, Case{"cross", false},
                        Case{"same", true}}) {
    SCOPED_TRACE(std::string(c.frame) + (c.otherSite ? " to the other site" : " to the page's site"));
    const auto frames = LoadWorld();
    const std::string next = c.otherSite ? server_.OtherSiteUrl("/world-next") : server_.Url("/world-next");
    world_->Evaluate(frames.at(c.frame), "location.href = '" + next + "'; 0");
    const std::optional<std::string> frameId = AwaitCall("saw the page script", next);
    ASSERT_TRUE(frameId) << "the new document's world saw its page's script";
    EXPECT_EQ(*frameId, frames.at(c.frame));
    EXPECT_EQ(world_->Evaluate(*frameId, "location.href"), next);
  }
}

}  // namespace
