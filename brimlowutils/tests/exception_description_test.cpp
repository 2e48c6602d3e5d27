/*
 * Checks how exceptions of many types become text, and how that text reaches the log. Each test
 * wraps a thrown object in a std::exception_ptr and passes it to DescribeException,
 * ExceptionFormatter or LogException, then compares exact strings, with accented characters
 * expected as UTF-8. The helper exceptions supply the awkward inputs: empty text, single-byte
 * characters, two matching base classes, and a text method that itself throws. The log tests
 * depend on the process-wide Boost.Log core, so a filter set there has to be removed again.
 */
#include "brimlowutils/error/exception_description.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/log/expressions.hpp>
#include <stdexcept>

#include "brimlowutils/error/legacy_exception.h"
#include "brimlowutils/testing/log_capture.h"
#include "platform/cexception.h"
#include "platform/com/atl_exception.h"
#include "platform/com/com_error.h"

namespace errortest {

// An MFC-style exception whose text the test chooses. It counts how often that text is asked for,
// so a test can tell whether any formatting took place.
class FileException : public CException {
 public:
  explicit FileException(std::u16string text) : text_(std::move(text)) {}
  // Returns 0 when there is no text to give. Otherwise it cuts the text to fit and terminates it:
  // "counted" with a capacity of 4 gives "cou" plus the terminator.
  BOOL ErrorText(char16_t* buffer, UINT capacity, UINT*) const override {
    ++calls;
    // The zero check has to come before capacity - 1, because UINT is unsigned: 0 - 1 would wrap
    // to a huge limit and the copy would run past the buffer.
    if (text_.empty() || capacity == 0) return 0;
    const auto n = std::min<std::size_t>(text_.size(), capacity - 1);
    std::copy_n(text_.begin(), n, buffer);
    buffer[n] = u'\0';
    return 1;
  }
  // Mutable because ErrorText is const and still has to count.
  mutable int calls = 0;

 private:
  std::u16string text_;
};

// Makes the description step itself fail, since asking for the text throws a second exception.
class BrokenException : public CException {
 public:
  BOOL ErrorText(char16_t*, UINT, UINT*) const override {
    throw std::length_error("text too long");
  }
};

// The single byte 0xE9 is not valid UTF-8 on its own. The expected "legacy \xc3\xa9" therefore
// shows that the message was converted and not passed through.
class LegacyError : public brimlowutils::ILegacyException {
 public:
  std::string Message() const override { return "legacy \xe9"; }
};

// Both a std::exception and a legacy exception: the std::exception row comes first.
class DualError : public std::runtime_error, public brimlowutils::ILegacyException {
 public:
  DualError() : std::runtime_error("from what") {}
  std::string Message() const override { return "from Message"; }
};

// Has no base class and no text, so its type name is all that can be reported.
struct Opaque {};

}  // namespace errortest

namespace brimlowutils {
namespace {

using errortest::FileException;

// The caller receives the reference that QueryInterface added, so releasing create leaves the
// error object alive.
IErrorInfo* MakeErrorInfo(const char16_t* description) {
  ICreateErrorInfo* create = nullptr;
  EXPECT_EQ(S_OK, CreateErrorInfo(&create));
  create->SetDescription(description);
  IErrorInfo* info = nullptr;
  EXPECT_EQ(S_OK, create->QueryInterface(IErrorInfo::iid, reinterpret_cast<void**>(&info)));
  create->Release();
  return info;
}

TEST(DescribeExceptionTest, DescribesEveryKindOfThrownObject) {
  // The exception_ptr made from a CException* stores just the pointer, so the object must outlive
  // it. Static storage ensures that.
  static FileException fileError(u"disk \u00e9jected");
  static FileException silentError(u"");
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string typeName;
    std::string text;
  };
  // The rows for CException* expect the class of the object pointed to, not the pointer type that
  // was thrown. Text that is already valid UTF-8 must stay as it is: "caf\xc3\xa9" converted a
  // second time would turn into four bytes after "caf". An exception_ptr thrown inside another is
  // unwrapped, so the innermost error is the one described.
  const Case cases[] = {
      {"com_error without info", std::make_exception_ptr(_com_error(E_FAIL)), "com_error",
       "HRESULT=0x80004005 (Failure not specified)"},
      {"com_error with info",
       std::make_exception_ptr(_com_error(E_INVALIDARG, MakeErrorInfo(u"bad \u00e9"))), "com_error",
       "bad \xc3\xa9, HRESULT=0x80070057 (A parameter is wrong.)"},
      {"com_error without system text",
       std::make_exception_ptr(_com_error(MakeHResult(0x80040205))), "com_error",
       "HRESULT=0x80040205 (IDispatch error #5)"},
      {"CException*", std::make_exception_ptr(static_cast<CException*>(&fileError)),
       "errortest::FileException", "disk \xc3\xa9jected"},
      {"CException* without text", std::make_exception_ptr(static_cast<CException*>(&silentError)),
       "errortest::FileException", ""},
      {"CAtlException", std::make_exception_ptr(ATL::CAtlException(E_INVALIDARG)), "CAtlException",
       "HRESULT = 0x80070057"},
      {"std::exception", std::make_exception_ptr(std::runtime_error("boom")), "std::runtime_error",
       "boom"},
      {"std::exception, Windows-1252", std::make_exception_ptr(std::invalid_argument("caf\xe9")),
       "std::invalid_argument", "caf\xc3\xa9"},
      {"std::exception, UTF-8",
       std::make_exception_ptr(std::logic_error("caf\xc3\xa9 \xef\xbf\xbd")), "std::logic_error",
       "caf\xc3\xa9 \xef\xbf\xbd"},
      {"std::exception before legacy", std::make_exception_ptr(errortest::DualError()),
       "errortest::DualError", "from what"},
      {"legacy", std::make_exception_ptr(errortest::LegacyError()), "errortest::LegacyError",
       "legacy \xc3\xa9"},
      {"exception_ptr", std::make_exception_ptr(std::make_exception_ptr(std::logic_error("inner"))),
       "std::logic_error", "inner"},
      {"wstring", std::make_exception_ptr(std::u16string(u"wide \u00e9")), "wstring",
       "wide \xc3\xa9"},
      {"wide pointer", std::make_exception_ptr(u"wide pointer"), "wstring", "wide pointer"},
      {"string", std::make_exception_ptr(std::string("narrow \xe9")), "string", "narrow \xc3\xa9"},
      {"pointer", std::make_exception_ptr("narrow pointer"), "string", "narrow pointer"},
      {"mutable pointer", std::make_exception_ptr(const_cast<char*>("mutable")), "string",
       "mutable"},
      {"int", std::make_exception_ptr(42), "int", "unknown exception"},
      {"class", std::make_exception_ptr(errortest::Opaque()), "errortest::Opaque",
       "unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExceptionDescription d = DescribeException(c.error);
    EXPECT_EQ(c.typeName, d.typeName);
    EXPECT_EQ(c.text, d.text);
  }
}

// Covers the four combinations of context and type. An empty context must add no ": " separator,
// so the first row is plain "boom".
TEST(ExceptionFormatterTest, RendersContextAndType) {
  const auto error = std::make_exception_ptr(std::runtime_error("boom"));
  struct Case {
    std::string context;
    bool withType;
    std::string expected;
  };
  const Case cases[] = {
      {"", false, "boom"},
      {"task", false, "task: boom"},
      {"", true, "(std::runtime_error) boom"},
      {"task", true, "task: (std::runtime_error) boom"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.expected,
              ExceptionFormatter(error).WithType(c.withType).WithContext(c.context).ToString());
  }
}

// An error raised while formatting must not escape ToString. The fallback text replaces the whole
// result, so neither the "task" context nor the type shows up, although both were requested.
TEST(ExceptionFormatterTest, AFailureToDescribeBecomesText) {
  static errortest::BrokenException broken;
  EXPECT_EQ("cannot format another exception: text too long",
            ExceptionFormatter(std::make_exception_ptr(static_cast<CException*>(&broken)))
                .WithContext("task")
                .WithType()
                .ToString());
  // A null exception_ptr holds nothing to describe and takes the same fallback. Only the prefix is
  // compared, which leaves the wording after it open.
  EXPECT_THAT(ExceptionFormatter(nullptr).ToString(),
              ::testing::StartsWith("cannot format another exception: "));
}

TEST(LogExceptionTest, WritesOneErrorRecordWithTypeAndContext) {
  testing::LogCapture capture;
  const auto boom = std::make_exception_ptr(std::runtime_error("boom"));
  LogException("deferred task", boom);
  LogException(boom);
  // A null context has to act like the overload without one, so the second and third records are
  // equal.
  LogException(nullptr, boom);
  using boost::log::trivial::error;
  EXPECT_EQ((std::vector<testing::LogRecord>{{error, "deferred task: (std::runtime_error) boom"},
                                           {error, "(std::runtime_error) boom"},
                                           {error, "(std::runtime_error) boom"}}),
            capture.Records());
}

// Formatting may be costly or may itself fail, so it should not happen for a record that the
// filter drops. The call counter proves this where an empty log alone could not.
TEST(LogExceptionTest, FormatsNothingWhenErrorRecordsAreFilteredOut) {
  testing::LogCapture capture;
  FileException counted(u"counted");
  const auto error = std::make_exception_ptr(static_cast<CException*>(&counted));
  namespace expr = boost::log::expressions;
  boost::log::core::get()->set_filter(expr::attr<boost::log::trivial::severity_level>("Severity") >=
                                      boost::log::trivial::fatal);
  LogException("filtered", error);
  // The filter belongs to the global logging core. Left in place, it would also drop the "kept"
  // record below and affect later tests.
  boost::log::core::get()->reset_filter();
  EXPECT_EQ(0, counted.calls);
  EXPECT_TRUE(capture.Records().empty());

  LogException("kept", error);
  // Exactly one call: the text is fetched once per record written, and the filtered attempt added
  // nothing.
  EXPECT_EQ(1, counted.calls);
  EXPECT_EQ(1u, capture.Records().size());
}

}  // namespace
}  // namespace brimlowutils
