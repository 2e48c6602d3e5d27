#include <gtest/gtest.h>

#include "panehost/module/pane_host_module.h"

namespace {

using Switch = panehost::PaneHostModule::Switch;

TEST(CommandLineTest, SwitchesMatchWholeTokensAfterSlashOrHyphen) {
  const struct {
    std::u16string_view line;
    Switch expected;
  } cases[] = {
      {u"/RegServer", Switch::kRegServer},
      {u"-regserver", Switch::kRegServer},
      {u"/regserver", Switch::kRegServer},
      {u"/RegServer\tmore", Switch::kRegServer},
      {u"/RegServerX", Switch::kNone},
      {u"/RegServers /x", Switch::kNone},
      {u"RegServer", Switch::kNone},
      {u"/UnregServer", Switch::kUnregServer},
      {u"/RegServerPerUser", Switch::kRegServerPerUser},
      {u"-unregserverperuser", Switch::kUnregServerPerUser},
      {u"-Embedding", Switch::kNone},
      {u"", Switch::kNone},
      // The first token that matches decides.
      {u"-Embedding /UnregServer /RegServer", Switch::kUnregServer},
      {u"/RegServerPerUser /UnregServer", Switch::kRegServerPerUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    EXPECT_EQ(c.expected, panehost::PaneHostModule::ParseCommandLine(c.line));
  }
}

}  // namespace
