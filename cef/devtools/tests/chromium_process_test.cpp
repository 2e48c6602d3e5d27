// The system's Chromium driven over its DevTools pipe, off screen: commands and their errors,
// sessions and events of a page, script under a page's strict policy, and a browser that never
// outlives its owner.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cef/devtools/chromium_process.h"
#include "cef/devtools/devtools_connection.h"
#include "cef/devtools/tests/scratch_profile.h"

namespace {

using namespace std::chrono_literals;
using cef::devtools::ChromiumOptions;
using cef::devtools::ChromiumProcess;
using cef::devtools::DevToolsConnection;
using cef::devtools::DevToolsError;
using Json = DevToolsConnection::Json;
using cef::devtools::testing::Eventually;
using cef::devtools::testing::ScratchProfile;

// The processes whose command line names the profile folder (Chromium's own and its helpers').
// A /proc file whole; empty when its process is gone, even midway.
std::string ReadProcFile(const std::filesystem::path& path) {
  std::string text;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return text;
}

// The live processes whose command line names the profile folder (Chromium's own and its helpers').
std::vector<pid_t> ProcessesOf(const std::filesystem::path& profile) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ReadProcFile(entry.path() / "cmdline").find(profile.string()) == std::string::npos) continue;
    const std::string stat = ReadProcFile(entry.path() / "stat");
    const std::size_t state = stat.rfind(") ");  // the command name may hold anything
    if (state != std::string::npos && stat.compare(state + 2, 1, "Z") != 0) found.push_back(std::stoi(name));
  }
  return found;
}

// Events as they came, for a test to wait on.
class Events {
 public:
  void Add(const std::string& method, const Json& params, const std::string& sessionId) {
    std::lock_guard guard(mutex_);
    seen_.push_back({method, params, sessionId});
    changed_.notify_all();
  }
  // The first event of that method and session, waiting up to 15 s.
  std::optional<Json> Await(const std::string& method, const std::string& sessionId) {
    std::unique_lock lock(mutex_);
    std::optional<Json> found;
    changed_.wait_for(lock, 15s, [&] {
      for (const auto& e : seen_) {
        if (e.method == method && e.sessionId == sessionId) return (found = e.params).has_value();
      }
      return false;
    });
    return found;
  }

 private:
  struct Event {
    std::string method;
    Json params;
    std::string sessionId;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> seen_;
};

class ChromiumProcessTest : public ::testing::Test {
 protected:
  ScratchProfile profile_;
  ChromiumProcess chromium_{ChromiumOptions{profile_.path(), true, {}}};
  Events events_;
  DevToolsConnection connection_{chromium_.commandFd(), chromium_.messageFd(),
                                 [this](const std::string& method, const Json& params, const std::string& session) {
                                   events_.Add(method, params, session);
                                 }};
};

TEST_F(ChromiumProcessTest, AnswersCommandsAndRefusesUnknownOnes) {
  const Json version = connection_.Call("Browser.getVersion");
  EXPECT_EQ(version.value("protocolVersion", ""), "1.3");
  EXPECT_THAT(version.value("product", ""), ::testing::StartsWith("Chrome/"));
  try {
    connection_.Call("Browser.noSuchCommand");
    ADD_FAILURE() << "an unknown command was answered";
  } catch (const DevToolsError& e) {
    EXPECT_EQ(e.code(), -32601);
    EXPECT_THAT(e.what(), ::testing::HasSubstr("wasn't found"));
  }
}

// A page is a target of its own: attached with a flat session, its events come tagged with that
// session, and script runs in it through the protocol, eval included, where the page's policy
// refuses the page's own inline script and eval.
TEST_F(ChromiumProcessTest, RunsScriptInAPageUnderAStrictPolicy) {
  const std::string page =
      "data:text/html,<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'self'\"><title>strict</title>";
  const std::string target = connection_.Call("Target.createTarget", {{"url", "about:blank"}}).at("targetId");
  const std::string session = connection_.Call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}).at("sessionId");
  connection_.Call("Page.enable", Json::object(), session);
  connection_.Call("Page.navigate", {{"url", page}}, session);
  ASSERT_TRUE(events_.Await("Page.loadEventFired", session));

  const Json sum = connection_.Call("Runtime.evaluate", {{"expression", "document.title + (1 + 1)"}, {"returnByValue", true}}, session);
  EXPECT_EQ(sum.at("result").value("value", ""), "strict2");
  const Json evaluated = connection_.Call("Runtime.evaluate", {{"expression", "eval('2 * 3')"}, {"returnByValue", true}}, session);
  EXPECT_EQ(evaluated.at("result").value("value", 0), 6);
  const Json inlined = connection_.Call("Runtime.evaluate",
                            {{"expression", "const s = document.createElement('script'); s.textContent = 'window.ran = 1';"
                                            " document.head.appendChild(s); typeof window.ran"},
                             {"returnByValue", true}},
                            session);
  EXPECT_EQ(inlined.at("result").value("value", ""), "undefined") << "the policy holds for the page's own script";
}

TEST_F(ChromiumProcessTest, AClosedConnectionFailsWhatIsStillDue) {
  kill(chromium_.pid(), SIGKILL);
  auto late = connection_.Send("Browser.getVersion");
  ASSERT_EQ(late.wait_for(15s), std::future_status::ready);
  EXPECT_THROW(late.get(), DevToolsError);
}

TEST(ChromiumProcessEndTest, ChromiumEndsWithItsOwnerHoweverItEnds) {
  {
    SCOPED_TRACE("destroyed");
    ScratchProfile profile;
    {
      ChromiumProcess chromium({profile.path(), true, {}});
      ASSERT_TRUE(Eventually([&] { return ProcessesOf(profile.path()).size() > 1; })) << "Chromium and its helpers ran";
    }
    EXPECT_TRUE(Eventually([&] { return ProcessesOf(profile.path()).empty(); }));
  }
  {
    SCOPED_TRACE("owner killed");
    ScratchProfile profile;
    const pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
      ChromiumProcess chromium({profile.path(), true, {}});
      pause();
      _exit(0);
    }
    EXPECT_TRUE(Eventually([&] { return ProcessesOf(profile.path()).size() > 1; })) << "Chromium and its helpers ran";
    kill(owner, SIGKILL);
    waitpid(owner, nullptr, 0);
    EXPECT_TRUE(Eventually([&] { return ProcessesOf(profile.path()).empty(); }));
  }
}

TEST(ChromiumProgramTest, AMissingProgramIsNamed) {
  const char* saved = std::getenv(ChromiumProcess::kProgramVariable);
  setenv(ChromiumProcess::kProgramVariable, "/nonexistent/chrome", 1);
  EXPECT_THAT([] { ChromiumProcess::FindProgram(); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("/nonexistent/chrome")));
  if (saved) {
    setenv(ChromiumProcess::kProgramVariable, saved, 1);
  } else {
    unsetenv(ChromiumProcess::kProgramVariable);
  }
  const char* path = std::getenv("PATH");
  const std::string savedPath = path ? path : "";
  setenv("PATH", "/nonexistent", 1);
  EXPECT_THAT([] { ChromiumProcess::FindProgram(); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr(ChromiumProcess::kProgramVariable)));
  setenv("PATH", savedPath.c_str(), 1);
}

}  // namespace
