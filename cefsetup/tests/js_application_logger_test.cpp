/*
 * Checks the log records written for console messages and for the end of a render process. Each
 * test compares the complete list of captured records, so an extra record fails it as well as a
 * missing one. Both loggers report the renderer's end, but the dummy one drops console messages.
 */
#include "cefsetup/shell/js_application_logger.h"

#include <gtest/gtest.h>

#include "brimlowutils/testing/log_capture.h"

namespace cefsetup::shell {
namespace {

using brimlowutils::testing::LogCapture;
using brimlowutils::testing::LogRecord;
using Severity = boost::log::trivial::severity_level;

TEST(JsApplicationLoggerTest, ConsoleLevelsMapToSeverities) {
  // Fatal is folded into error, and default, verbose and disable all end up as trace.
  const struct {
    cef_log_severity_t level;
    Severity severity;
  } cases[] = {
      {LOGSEVERITY_INFO, Severity::info},       {LOGSEVERITY_WARNING, Severity::warning},
      {LOGSEVERITY_ERROR, Severity::error},     {LOGSEVERITY_FATAL, Severity::error},
      {LOGSEVERITY_DEFAULT, Severity::trace},   {LOGSEVERITY_VERBOSE, Severity::trace},
      {LOGSEVERITY_DISABLE, Severity::trace},
  };
  for (const auto& c : cases) {
    LogCapture capture;
    // The source arrives as UTF-16 and is logged as UTF-8, so U+00E9 becomes C3 A9. The line
    // number is written as given, even when negative.
    JsApplicationLogger().OnConsoleMessage(c.level, "x = \xC3\xA9", u"http://h/\u00e9.js", -3);
    EXPECT_EQ(capture.Records(),
              (std::vector<LogRecord>{{c.severity, "from JavaScript in \"http://h/\xC3\xA9.js\", line -3: x = \xC3\xA9"}}))
        << c.level;
  }
}

// The renderer's end is written without the console logging too.
TEST(JsApplicationLoggerTest, RendererEndKilledIsWarningOtherwiseErrorWhicheverLogger) {
  LogCapture capture;
  JsApplicationLogger logger;
  logger.OnRenderProcessTerminated(true);
  logger.OnRenderProcessTerminated(false);
  JsApplicationDummyLogger dummy;
  dummy.OnRenderProcessTerminated(true);
  dummy.OnRenderProcessTerminated(false);
  // Must leave no record, since the expected list holds only the two endings, once for each
  // logger.
  dummy.OnConsoleMessage(LOGSEVERITY_ERROR, "m", u"s", 1);
  const std::vector<LogRecord> ends{{Severity::warning, "Render process has been killed"},
                                    {Severity::error, "Render process crashed or exited abnormally"}};
  std::vector<LogRecord> expected = ends;
  expected.insert(expected.end(), ends.begin(), ends.end());
  EXPECT_EQ(capture.Records(), expected);
}

}  // namespace
}  // namespace cefsetup::shell
