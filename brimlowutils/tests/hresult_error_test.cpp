/*
 * Checks the path from an HRESULT to readable text and on to a thrown boost::system::system_error.
 * FormatSystemMessage supplies the bare text, ErrorCategory puts the hexadecimal code in front of
 * it, and ThrowHResult adds the caller's context and any description left in the thread's COM
 * error object. That error object is per-thread state which ThrowHResult consumes, so each case
 * starts without one.
 */
#include "brimlowutils/error/hresult_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <functional>

#include "platform/com/unknown.h"

namespace brimlowutils {
namespace {

using ::testing::StartsWith;

TEST(FormatSystemMessageTest, TrimsLineEndsAndOneFullStop) {
  struct Case {
    DWORD code;
    std::u16string expected;
  };
  // The first two rows differ in how the system text ends, yet both must come out without a
  // trailing stop or line break. The last two are codes without a system text and get the fixed
  // fallback.
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, u"The file cannot be found"},             // ".\r\n"
      {static_cast<DWORD>(E_FAIL), u"Failure not specified"},          // "\r\n"
      {static_cast<DWORD>(E_ACCESSDENIED), u"Access is not allowed"},  // the Win32 facility
      {0xDEADBEEF, u"Unknown error"},
      {12345, u"Unknown error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(c.expected, FormatSystemMessage(c.code));
  }
}

TEST(ErrorCategoryTest, NamesTheCodeAndItsText) {
  const ErrorCategory& category = ErrorCategory::Instance();
  EXPECT_STREQ("hresult", category.name());
  // The code is printed as eight upper-case hex digits, padded with zeros, so code 2 below becomes
  // 0x00000002.
  EXPECT_EQ("0x80004005: Failure not specified", category.message(E_FAIL));
  EXPECT_EQ("0x00000002: The file cannot be found", category.message(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ("0xDEADBEEF: Unknown error", category.message(MakeHResult(0xDEADBEEF)));
}

// Leaves an error object on the calling thread, as a failing COM call would. SetErrorInfo takes
// its own reference, so both local ones are released here.
void SetThreadErrorDescription(const char16_t* description) {
  ICreateErrorInfo* create = nullptr;
  ASSERT_EQ(S_OK, CreateErrorInfo(&create));
  create->SetDescription(description);
  IErrorInfo* info = nullptr;
  ASSERT_EQ(S_OK, create->QueryInterface(IErrorInfo::iid, reinterpret_cast<void**>(&info)));
  SetErrorInfo(0, info);
  info->Release();
  create->Release();
}

TEST(ThrowHResultTest, ThrowsTheCodeWithContextAndTheThreadsErrorDescription) {
  struct Case {
    const char16_t* description;  // null: no error object on the thread
    std::function<void()> call;
    std::string message;
  };
  const Case cases[] = {
      {nullptr, [] { ThrowHResult(E_FAIL, "cannot open"); }, "cannot open"},
      {nullptr, [] { ThrowHResult(E_FAIL, std::string("cannot open")); }, "cannot open"},
      {u"disk \u00e9jected", [] { ThrowHResult(E_FAIL, "cannot open"); },
       "cannot open: disk \xc3\xa9jected"},
      {u"disk full", [] { ThrowHResult(E_FAIL, std::string("cannot open")); },
       "cannot open: disk full"},
      {u"", [] { ThrowHResult(E_FAIL, "cannot open"); }, "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Without this call the thread has no error object. An empty description must give the same
    // message as none, with no dangling ": " after the context.
    if (c.description) SetThreadErrorDescription(c.description);
    try {
      c.call();
      ADD_FAILURE() << "ThrowHResult returned";
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(E_FAIL, e.code().value());
      EXPECT_EQ(&ErrorCategory::Instance(), &e.code().category());
      // The system_error appends its category's text to the message, for example "cannot open:
      // disk full: 0x80004005: Failure not specified".
      EXPECT_EQ(c.message + ": 0x80004005: Failure not specified", e.what());
    }
    // S_FALSE means that no error object is left. A leftover one would add its description to the
    // next, unrelated error on this thread.
    IErrorInfo* left = nullptr;
    EXPECT_EQ(S_FALSE, GetErrorInfo(0, &left)) << "the error object is taken";
  }
}

}  // namespace
}  // namespace brimlowutils
