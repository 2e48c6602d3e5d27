/*
 * Drives the remote calls logger through starts, successes and failures and checks the text that
 * reaches the log file. Each test passes its calls to Lines, which sets the tweaks, runs the calls
 * under a started application log and returns the matching lines. The expectations therefore rest
 * on written output, not on the logger's internal state. They cover how an end is paired with its
 * start, which pending calls a success line mentions, and the tweak that switches the logging on.
 */
#include "cefsetup/binder/remote_calls_logger.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "apputils/application_log.h"
#include "platform/testing/temp_registry.h"
#include "productconfig/registry_values.h"

namespace cefsetup::binder {
namespace {

namespace fs = std::filesystem;
using platform::testing::Dword;
using platform::testing::Text;

// The application log of a run, at trace level, into a file of a scratch folder.
class RemoteCallsLoggerTest : public ::testing::Test {
 protected:
  // Writes through the logger the tweaks choose, and gives the call lines of the log file
  // without their time stamps.
  std::vector<std::string> Lines(bool allowed, const std::function<void(IRemoteCallsLogger&)>& calls) {
    // A test may call this several times over the same registry_, so an AllowRemoteCallsLogs left
    // by an earlier allowed run must not leak into a later one.
    registry_.Clear(HKEY_LOCAL_MACHINE, productconfig::kRegistryRoot);
    // Starts and successes are trace records; a higher threshold would leave just the failures.
    registry_.Set(HKEY_LOCAL_MACHINE, productconfig::kRegistryRoot, u"BoostLogLevel", REG_SZ, Text(u"trace"));
    if (allowed) registry_.Set(HKEY_LOCAL_MACHINE, productconfig::kRegistryRoot, u"AllowRemoteCallsLogs", REG_DWORD, Dword(1));
    productconfig::UserTweaks tweaks;
    tweaks.Load();
    apputils::ApplicationLog log(tweaks);
    log.Start();
    const fs::path file = log.FilePath();
    calls(*CreateRemoteCallsLogger(tweaks));
    BOOST_LOG_TRIVIAL(info) << "end of calls";  // keeps the file when the calls wrote nothing
    log.Stop();
    std::ifstream in(file);
    std::vector<std::string> lines;
    // Group 1 is what follows the bracketed stamp, so "[10:20:30.5] trace: C++ call ..." yields
    // "trace: C++ call ...". The closing info record does not match and drops out.
    const std::regex call(R"(\[[0-9:.]+\] ((trace|error): (C\+\+|Javascript) call .*))");
    std::smatch match;
    for (std::string line; std::getline(in, line);) {
      if (std::regex_match(line, match, call)) lines.push_back(match[1]);
    }
    return lines;
  }

  platform::testing::TempRegistry registry_;
};

TEST_F(RemoteCallsLoggerTest, WritesEachCallsStartAndEnd) {
  struct Case {
    const char* what;
    std::function<void(IRemoteCallsLogger&)> calls;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"native call succeeds",
       [](IRemoteCallsLogger& l) {
         l.OnNativeCallStarted("save", 1);
         l.OnNativeCallSucceeded(1);
       },
       {"trace: C++ call \"save\" started with id 1", "trace: C++ call \"save\" succeed"}},
      {"script call fails with a standard exception",
       [](IRemoteCallsLogger& l) {
         // The largest 64-bit id shows that ids are printed unsigned; a signed conversion would
         // print -1.
         l.OnScriptCallStarted("render", 18446744073709551615u);
         l.OnScriptCallFailed(18446744073709551615u, std::make_exception_ptr(std::runtime_error("page gone")));
       },
       {"trace: Javascript call \"render\" started with id 18446744073709551615",
        "error: Javascript call \"render\" failed, error: page gone"}},
      {"anything else thrown",
       [](IRemoteCallsLogger& l) {
         l.OnNativeCallStarted("load", 2);
         // An int does not derive from std::exception and has no message to show, so a fixed text
         // takes its place.
         l.OnNativeCallFailed(2, std::make_exception_ptr(42));
       },
       {"trace: C++ call \"load\" started with id 2", "error: C++ call \"load\" failed, error: <unknown exception type>"}},
      {"quotes and backslashes escaped, but not in the pending list",
       [](IRemoteCallsLogger& l) {
         l.OnScriptCallStarted(R"(say "hi" \ there)", 3);
         l.OnScriptCallStarted("done", 4);
         // Id 3 is still open when id 4 ends, so its name appears in the brackets. When id 3 ends
         // nothing is pending and the brackets are left out.
         l.OnScriptCallSucceeded(4);
         l.OnScriptCallSucceeded(3);
       },
       {R"(trace: Javascript call "say \"hi\" \\ there" started with id 3)",
        R"(trace: Javascript call "done" started with id 4)",
        R"(trace: Javascript call "done" succeed ("say "hi" \ there" are still pending))",
        R"(trace: Javascript call "say \"hi\" \\ there" succeed)"}},
      {"directions keep apart; the same id in both is two calls",
       [](IRemoteCallsLogger& l) {
         l.OnNativeCallStarted("native", 5);
         l.OnScriptCallStarted("script", 5);
         // Native call 5 is still open here, yet the expected line has no pending list: each
         // direction counts just its own calls.
         l.OnScriptCallSucceeded(5);
         l.OnNativeCallSucceeded(5);
       },
       {"trace: C++ call \"native\" started with id 5", "trace: Javascript call \"script\" started with id 5",
        "trace: Javascript call \"script\" succeed", "trace: C++ call \"native\" succeed"}},
      {"a call that is not pending writes nothing when it ends",
       [](IRemoteCallsLogger& l) {
         // Id 6 never started, and the first end of id 7 removes it, so these ends find no name to
         // write.
         l.OnNativeCallSucceeded(6);
         l.OnScriptCallFailed(6, std::make_exception_ptr(std::runtime_error("late")));
         l.OnNativeCallStarted("once", 7);
         l.OnNativeCallSucceeded(7);
         l.OnNativeCallSucceeded(7);  // cancelled, then finished
       },
       {"trace: C++ call \"once\" started with id 7", "trace: C++ call \"once\" succeed"}},
      {"a restarted id takes the new name",
       [](IRemoteCallsLogger& l) {
         l.OnNativeCallStarted("old", 8);
         // The second start replaces the entry instead of adding one, which is why the success
         // line does not list "old" as pending.
         l.OnNativeCallStarted("new", 8);
         l.OnNativeCallSucceeded(8);
       },
       {"trace: C++ call \"old\" started with id 8", "trace: C++ call \"new\" started with id 8",
        "trace: C++ call \"new\" succeed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.lines, Lines(true, c.calls));
  }
}

// Six calls start and op4 ends, leaving five pending: three are named and the remaining two are
// counted.
TEST_F(RemoteCallsLoggerTest, EndNamesThreeOfThePendingAndCountsTheRest) {
  const auto lines = Lines(true, [](IRemoteCallsLogger& l) {
    for (std::uint64_t id = 1; id <= 6; ++id) l.OnNativeCallStarted("op" + std::to_string(id), id);
    l.OnNativeCallSucceeded(4);
  });
  // Six starts and one success make seven lines. The assertion also stops the test before
  // lines.back() could be used on an empty vector.
  ASSERT_EQ(7u, lines.size());
  std::smatch match;
  const std::regex end(
      R"re(trace: C\+\+ call "op4" succeed \("(op\d)", "(op\d)", "(op\d)", and 2 other calls are still pending\))re");
  ASSERT_TRUE(std::regex_match(lines.back(), match, end)) << lines.back();
  // The pattern accepts any three names in any order, so the set is what proves them distinct: a
  // repeated name would shrink it below three.
  const std::set<std::string> named = {match[1], match[2], match[3]};
  EXPECT_EQ(3u, named.size());
  EXPECT_FALSE(named.contains("op4"));
}

TEST_F(RemoteCallsLoggerTest, WritesNothingUnlessTheTweakAllowsIt) {
  const auto calls = [](IRemoteCallsLogger& l) {
    l.OnNativeCallStarted("save", 1);
    l.OnNativeCallFailed(1, std::make_exception_ptr(std::runtime_error("x")));
    l.OnScriptCallStarted("render", 2);
    l.OnScriptCallSucceeded(2);
  };
  EXPECT_TRUE(Lines(false, calls).empty());
  // The same calls give four lines once allowed, which shows that the empty result above comes
  // from the tweak and not from calls that log nothing.
  EXPECT_EQ(4u, Lines(true, calls).size());
}

}  // namespace
}  // namespace cefsetup::binder
