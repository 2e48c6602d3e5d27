/*
 * Passes argument lists straight to ParseCommandLine, with no process started, and checks the
 * switch chosen and the problem text that comes with it. Each row of the one table is parsed on
 * its own, so the order of the rows does not matter.
 */
#include <gtest/gtest.h>

#include "panehost/module/pane_host_module.h"
#include "platform/text_conversion.h"

namespace {

using Switch = panehost::PaneHostModule::Switch;

TEST(CommandLineTest, OneSwitchAloneOrTheServerWithEngineSwitches) {
  const struct {
    std::vector<std::u16string> arguments;
    Switch expected;
    std::u16string_view problem;  // part of the usage error's text
  } cases[] = {
      {{u"/RegServer"}, Switch::kRegServer, {}},
      {{u"-regserver"}, Switch::kRegServer, {}},
      {{u"/UnregServer"}, Switch::kUnregServer, {}},
      {{u"/RegServerPerUser"}, Switch::kRegServerPerUser, {}},
      {{u"-unregserverperuser"}, Switch::kUnregServerPerUser, {}},
      {{u"-Embedding"}, Switch::kServe, {}},
      // As the runtime starts a server whose registered command carries engine switches.
      {{u"--proxy-bypass-list=<-loopback>", u"-Embedding"}, Switch::kServe, {}},
      {{u"--help"}, Switch::kHelp, {}},
      {{u"-h"}, Switch::kHelp, {}},
      {{u"/?"}, Switch::kHelp, {}},
      {{u"/RegServer", u"/HELP"}, Switch::kHelp, {}},
      {{}, Switch::kUsageError, u"no arguments"},
      {{u"/RegServerX"}, Switch::kUsageError, u"unknown argument \"/RegServerX\""},
      {{u"RegServer"}, Switch::kUsageError, u"unknown argument \"RegServer\""},
      {{u"/"}, Switch::kUsageError, u"unknown argument \"/\""},
      {{u"/RegServerPerUser", u"/x"}, Switch::kUsageError, u"unknown argument \"/x\""},
      {{u"/RegServerPerUser", u"/UnregServer"}, Switch::kUsageError, u"one switch at a time"},
      {{u"-Embedding", u"/RegServer"}, Switch::kUsageError, u"one switch at a time"},
      {{u"--no-sandbox"}, Switch::kUsageError, u"without -Embedding"},
      {{u"/RegServer", u"--no-sandbox"}, Switch::kUsageError, u"engine switches are for the server"},
  };
  for (const auto& c : cases) {
    std::u16string line;
    for (const auto& a : c.arguments) line += a + u" ";
    SCOPED_TRACE(platform::Utf16ToUtf8(line));
    const auto command = panehost::PaneHostModule::ParseCommandLine(c.arguments);
    EXPECT_EQ(c.expected, command.action);
    // For rows without a problem the view is empty, and finding an empty string gives 0, not npos,
    // so this check passes there whatever the text is.
    EXPECT_NE(std::u16string::npos, command.problem.find(c.problem)) << platform::Utf16ToUtf8(command.problem);
    // The problem text is filled exactly when the result is kUsageError. "/RegServer" with "/HELP"
    // gives kHelp and so must leave it empty, which the line above could not show.
    EXPECT_EQ(c.expected == Switch::kUsageError, !command.problem.empty());
  }
}

}  // namespace
