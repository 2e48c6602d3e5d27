/*
 * Checks that, while a trace handle is alive, each throw is logged at the moment it happens, even
 * if the exception is caught right away. The tests install the trace, throw through a small
 * catching helper and compare the captured records. They also cover throws from a shared library,
 * throws made while a record is being written, and the end of tracing when the handle is
 * destroyed. One trace can be installed at a time, so every test keeps its handle in a local
 * scope.
 */
#include "brimlowutils/error/first_chance_trace.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "brimlowutils/error/legacy_exception.h"
#include "brimlowutils/testing/log_capture.h"
#include "brimlowutils/tests/thrower.h"
#include "platform/com/com_error.h"

namespace errortest {

struct LegacyError : brimlowutils::ILegacyException {
  std::string Message() const override { return "legacy \xe9"; }
};
struct Opaque {};

}  // namespace errortest

namespace brimlowutils {
namespace {

using boost::log::trivial::error;
using testing::LogCapture;
using testing::LogRecord;

// Swallows whatever is thrown, so that the test continues and the log is the one place where the
// throw can be seen.
void ThrowAndCatch(const std::function<void()>& thrower) {
  try {
    thrower();
  } catch (...) {
  }
}

TEST(FirstChanceTraceTest, WritesOneLinePerThrow) {
  LogCapture capture;
  // The handle must be kept in a variable, since tracing ends with it. Declared after capture, it
  // is destroyed first, so the trace is gone before its log target.
  const auto trace = InstallFirstChanceExceptionTrace();
  struct Case {
    std::function<void()> thrower;
    std::string line;
  };
  // Type names appear here as the C++ runtime spells them, so std::string is written out in full.
  // Where no text can be had, as for an int or a null char pointer, the line ends after the type
  // with no ", what=" part.
  const Case cases[] = {
      {[] { throw std::invalid_argument("caf\xe9"); }, "std::invalid_argument, what=caf\xc3\xa9"},
      {[] { throw _com_error(E_FAIL); }, "_com_error, HRESULT=0x80004005 (Failure not specified)"},
      {[] { throw errortest::LegacyError(); }, "errortest::LegacyError, what=legacy \xc3\xa9"},
      {[] { throw std::string("narrow"); },
       "std::__cxx11::basic_string<char, std::char_traits<char>, "
       "std::allocator<char> >, what=narrow"},
      {[] { throw std::u16string(u"wide \u00e9"); },
       "std::__cxx11::basic_string<char16_t, std::char_traits<char16_t>, std::allocator<char16_t> "
       ">, "
       "what=wide \xc3\xa9"},
      {[] { throw "pointer"; }, "char const*, what=pointer"},
      {[] { throw const_cast<char*>("mutable"); }, "char*, what=mutable"},
      {[] { throw u"wide pointer"; }, "char16_t const*, what=wide pointer"},
      {[] { throw static_cast<const char*>(nullptr); }, "char const*"},
      {[] { throw 7; }, "int"},
      {[] { throw errortest::Opaque(); }, "errortest::Opaque"},
  };
  std::vector<LogRecord> expected;
  for (const Case& c : cases) {
    ThrowAndCatch(c.thrower);
    expected.push_back({error, "exception thrown: " + c.line});
  }
  EXPECT_EQ(expected, capture.Records());
}

TEST(FirstChanceTraceTest, SeesThrowsInsideSharedLibraries) {
  LogCapture capture;
  const auto trace = InstallFirstChanceExceptionTrace();
  try {
    // The throw expression is compiled into another library, so the trace must catch it there and
    // not just in the test binary.
    thrower::ThrowRuntimeError("from the library");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("from the library", e.what());
  }
  EXPECT_EQ((std::vector<LogRecord>{
                {error, "exception thrown: std::runtime_error, what=from the library"}}),
            capture.Records());
}

TEST(FirstChanceTraceTest, ThrowsWhileLoggingAreNotTraced) {
  int innerThrows = 0;
  // The callback runs while the capture handles a record and throws from inside the logging path.
  // If that throw were traced too, it would write another record, which would run the callback
  // again, and so on.
  LogCapture capture([&] {
    try {
      ++innerThrows;
      throw std::logic_error("inside the sink");
    } catch (const std::logic_error&) {
    }
  });
  const auto trace = InstallFirstChanceExceptionTrace();
  ThrowAndCatch([] { throw std::runtime_error("outer"); });
  // One outer throw gives one record and so one callback run. A higher count would mean that the
  // inner throw had been logged.
  EXPECT_EQ(1, innerThrows);
  EXPECT_EQ((std::vector<LogRecord>{{error, "exception thrown: std::runtime_error, what=outer"}}),
            capture.Records());
}

TEST(FirstChanceTraceTest, StopsWhenTheHandleGoes) {
  LogCapture capture;
  {
    const auto trace = InstallFirstChanceExceptionTrace();
    // Refusing the second installation is itself a throw, and the first trace is still active, so
    // it leaves the one record expected below.
    EXPECT_THROW((void)InstallFirstChanceExceptionTrace(), std::logic_error);
  }
  ThrowAndCatch([] { throw std::runtime_error("untraced"); });
  const auto records = capture.Records();
  ASSERT_EQ(1u, records.size()) << "only the refused second installation is traced";
  EXPECT_EQ("exception thrown: std::logic_error, what=a throw observer is already installed",
            records[0].message);
}

}  // namespace
}  // namespace brimlowutils
