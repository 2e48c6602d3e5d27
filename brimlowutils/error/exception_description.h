#pragma once
// How any captured exception reads: a type name and a text, both UTF-8, and the one log line
// built from them. Safe from any thread.

#include <exception>
#include <string>
#include <utility>

namespace brimlowutils {

struct ExceptionDescription {
  std::string typeName;
  std::string text;
};

// Describes every kind of thrown object; the first matching row wins:
//   _com_error           "com_error"      [description ", "] "HRESULT=0x<hex> (<message>)"
//   CException*          dynamic type     ErrorText, empty when it gives none
//   ATL::CAtlException   "CAtlException"  "HRESULT = 0x<hex>"
//   std::exception       dynamic type     what()
//   ILegacyException     dynamic type     Message()
//   std::exception_ptr   the description of the exception it holds
//   std::u16string, const char16_t*   "wstring"   the text
//   std::string, const char*          "string"    the text
//   anything else        its type         "unknown exception"
// Type names are demangled ("std::runtime_error"). Narrow texts go through EnsureUtf8.
// A null `error` throws std::invalid_argument.
ExceptionDescription DescribeException(const std::exception_ptr& error);

// Renders an exception as "[<context>: ][(<type>) ]<text>". Formatting never throws: a failure
// to describe turns into "cannot format another exception: <what>".
class ExceptionFormatter {
 public:
  explicit ExceptionFormatter(std::exception_ptr error) : error_(std::move(error)) {}

  ExceptionFormatter& WithType(bool withType = true) {
    withType_ = withType;
    return *this;
  }
  ExceptionFormatter& WithContext(std::string context) {
    context_ = std::move(context);
    return *this;
  }

  std::string ToString() const;

 private:
  std::exception_ptr error_;
  bool withType_ = false;
  std::string context_;
};

// Writes the exception, with its type and the context (may be null), as one record at error
// severity through the trivial logger. Nothing is formatted when no sink takes error records.
void LogException(const char* context, const std::exception_ptr& error);
void LogException(const std::exception_ptr& error);

}  // namespace brimlowutils
