// The default link handlers against a recording xdg-open first on PATH.
#include "cefsetup/shell/default_url_handlers.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "brimlowutils/testing/log_capture.h"

namespace cefsetup::shell {
namespace {

namespace fs = std::filesystem;
using Severity = boost::log::trivial::severity_level;

class DefaultUrlHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "url-handlers-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const fs::path script = dir_ / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s|' \"$@\" >> '" << (dir_ / "opened").string() << "'\necho >> '"
                          << (dir_ / "opened").string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    oldPath_ = path ? path : "";
    setenv("PATH", (dir_.string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    fs::remove_all(dir_);
  }
  // Each run of xdg-open as "arg1|arg2|...".
  std::vector<std::string> Opened() const {
    std::vector<std::string> lines;
    std::ifstream in(dir_ / "opened");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The runs once `count` came: xdg-open runs on its own.
  std::vector<std::string> OpenedOnce(std::size_t count) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Opened().size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Opened();
  }

  fs::path dir_;
  std::string oldPath_;
};

TEST_F(DefaultUrlHandlersTest, OnlyWebAndMailLinksLeaveTheApplicationAndOnlyForTheUser) {
  const struct {
    std::u16string url;
    bool gesture;  // a click or key of the user behind it
    bool opened;
    bool warned;
  } cases[] = {
      {u"http://127.0.0.1/a b?q=1;echo x", true, true, false},
      {u"HTTPS://example.test/", true, true, false},
      {u"mailto:someone@example.test", true, true, false},
      {u"http://127.0.0.1/a", false, false, true},
      {u"mailto:someone@example.test", false, false, true},
      {u"about:blank", true, false, false},
      {u"chrome://settings", true, false, false},
      {u"file:///etc/passwd", true, false, false},
      {u"javascript:alert(1)", true, false, true},
      {u"custom:thing", true, false, true},
      {u"ftp://127.0.0.1/x", true, false, true},
      {u"-h", true, false, true},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "opened");
    brimlowutils::testing::LogCapture capture;
    EXPECT_TRUE(OpenExternally(c.url, c.gesture));
    const std::string utf8(c.url.begin(), c.url.end());
    // A refused link is decided before the call returns: nothing can come later.
    EXPECT_EQ(OpenedOnce(c.opened ? 1 : 0), c.opened ? std::vector<std::string>{utf8 + "|"} : std::vector<std::string>{})
        << utf8 << " gesture " << c.gesture;
    const auto records = capture.Records();
    EXPECT_EQ(records.size(), c.warned ? 1u : 0u) << utf8;
    if (c.warned && !records.empty()) {
      EXPECT_EQ(records[0].severity, Severity::warning);
    }
  }
}

TEST_F(DefaultUrlHandlersTest, PopupsFollowFileLinksAndSendTheRestOut) {
  for (const bool gesture : {true, false}) {
    EXPECT_FALSE(OpenPopupLinkExternally(u"file:///tmp/page.html", gesture)) << gesture;
  }
  EXPECT_TRUE(Opened().empty());
  EXPECT_TRUE(OpenPopupLinkExternally(u"http://127.0.0.1/y", false));
  EXPECT_TRUE(OpenPopupLinkExternally(u"http://127.0.0.1/x", true));
  EXPECT_EQ(OpenedOnce(1), std::vector<std::string>{"http://127.0.0.1/x|"});
  EXPECT_TRUE(OpenPopupLinkExternally(u"about:blank", true));
  EXPECT_EQ(Opened().size(), 1u);
}

// The zombie children of this process.
std::size_t Zombies() {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    char state = 0;
    int parent = 0;
    if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 &&
        parent == getpid() && state == 'Z') {
      ++count;
    }
  }
  return count;
}

// An xdg-open that runs on (a browser started in the foreground) holds no caller: the link's handler
// returns at once, and the program is reaped once it ends.
TEST_F(DefaultUrlHandlersTest, AnOpenerThatRunsOnHoldsNobody) {
  std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\necho \"$1\" >> '" << (dir_ / "opened").string() << "'\nsleep 6\n";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(OpenExternally(u"http://127.0.0.1/slow", true));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "it waited for the opener";
  EXPECT_EQ(OpenedOnce(1), std::vector<std::string>{"http://127.0.0.1/slow"});
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (Zombies() > 0 || std::chrono::steady_clock::now() - start < std::chrono::seconds(7)) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "the ended opener was never reaped";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace
}  // namespace cefsetup::shell
