// The default link handlers against a recording xdg-open first on PATH.
#include "cefsetup/shell/default_url_handlers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brimlowutils/tests/log_capture.h"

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

  fs::path dir_;
  std::string oldPath_;
};

TEST_F(DefaultUrlHandlersTest, OnlyWebAndMailLinksLeaveTheApplication) {
  const struct {
    std::u16string url;
    bool opened;
    bool warned;
  } cases[] = {
      {u"http://127.0.0.1/a b?q=1;echo x", true, false},
      {u"HTTPS://example.test/", true, false},
      {u"mailto:someone@example.test", true, false},
      {u"about:blank", false, false},
      {u"chrome://settings", false, false},
      {u"file:///etc/passwd", false, false},
      {u"javascript:alert(1)", false, true},
      {u"custom:thing", false, true},
      {u"ftp://127.0.0.1/x", false, true},
      {u"-h", false, true},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "opened");
    brimlowutils::tests::LogCapture capture;
    EXPECT_TRUE(OpenExternally(c.url));
    const std::string utf8(c.url.begin(), c.url.end());
    EXPECT_EQ(Opened(), c.opened ? std::vector<std::string>{utf8 + "|"} : std::vector<std::string>{}) << utf8;
    const auto records = capture.Records();
    EXPECT_EQ(records.size(), c.warned ? 1u : 0u) << utf8;
    if (c.warned && !records.empty()) {
      EXPECT_EQ(records[0].severity, Severity::warning);
    }
  }
}

TEST_F(DefaultUrlHandlersTest, PopupsFollowFileLinksAndSendTheRestOut) {
  EXPECT_FALSE(OpenPopupLinkExternally(u"file:///tmp/page.html"));
  EXPECT_TRUE(Opened().empty());
  EXPECT_TRUE(OpenPopupLinkExternally(u"http://127.0.0.1/x"));
  EXPECT_EQ(Opened(), std::vector<std::string>{"http://127.0.0.1/x|"});
  EXPECT_TRUE(OpenPopupLinkExternally(u"about:blank"));
  EXPECT_EQ(Opened().size(), 1u);
}

}  // namespace
}  // namespace cefsetup::shell
