/*
 * Turns a captured exception into one log line by rethrowing it and letting an ordered chain of
 * catch clauses pick the type name and text. ExceptionFormatter::ToString puts the optional
 * context and type in front of that description, and both LogException overloads stream its result
 * to the logger. Wide texts are converted from UTF-16, while narrow ones pass through EnsureUtf8.
 */
#include "brimlowutils/error/exception_description.h"

#include <cxxabi.h>

#include <algorithm>
#include <boost/log/trivial.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "brimlowutils/error/ensure_utf8.h"
#include "brimlowutils/error/exception_text.h"
#include "brimlowutils/error/legacy_exception.h"
#include "platform/cexception.h"
#include "platform/com/atl_exception.h"
#include "platform/com/com_error.h"
#include "platform/text_conversion.h"

namespace brimlowutils {
namespace detail {

std::string ReadableTypeName(const std::type_info& type) {
  int status = 0;
  // __cxa_demangle returns a malloc'ed buffer, so it must be released with free, not delete.
  const std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

std::string ComErrorText(const _com_error& error) {
  std::string text = platform::Utf16ToUtf8(error.Description());
  if (!text.empty()) text += ", ";
  // Eight hex digits and the terminator fit easily; the unsigned cast prints a negative HRESULT
  // as, say, 80004005.
  char code[16];
  std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(error.Error()));
  return text + "HRESULT=0x" + code + " (" + platform::Utf16ToUtf8(error.ErrorMessage()) + ")";
}

}  // namespace detail

namespace {

std::string Utf8Of(std::string_view text) { return EnsureUtf8(text.data(), text.size()); }

std::string Utf8OfWide(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

}  // namespace

ExceptionDescription DescribeException(const std::exception_ptr& error) {
  if (!error) throw std::invalid_argument("no exception to describe");
  try {
    std::rethrow_exception(error);
  } catch (const _com_error& e) {
    return {"com_error", detail::ComErrorText(e)};
  } catch (const CException* e) {
    char16_t buffer[1024] = {};
    std::string text;
    if (e->ErrorText(buffer, std::size(buffer), nullptr)) {
      // Stops at the first NUL, or takes the whole buffer if there is none, so the text need not
      // be terminated.
      text = Utf8OfWide({buffer, std::find(std::begin(buffer), std::end(buffer), u'\0')});
    }
    return {detail::ReadableTypeName(typeid(*e)), std::move(text)};
  } catch (const ATL::CAtlException& e) {
    char code[16];
    std::snprintf(code, sizeof code, "%x", static_cast<unsigned>(e.m_hr));
    return {"CAtlException", std::string("HRESULT = 0x") + code};
  } catch (const std::exception& e) {
    return {detail::ReadableTypeName(typeid(e)), Utf8Of(e.what())};
  } catch (const ILegacyException& e) {
    return {detail::ReadableTypeName(typeid(e)), Utf8Of(e.Message())};
  } catch (const std::exception_ptr& inner) {
    // Unwraps recursively; a null inner pointer makes the nested call throw std::invalid_argument
    // out of this one.
    return DescribeException(inner);
  } catch (const std::u16string& s) {
    return {"wstring", Utf8OfWide(s)};
  } catch (const char16_t* s) {
    return {"wstring", Utf8OfWide(s ? s : u"")};
  } catch (const std::string& s) {
    return {"string", Utf8Of(s)};
  } catch (const char* s) {
    return {"string", Utf8Of(s ? s : "")};
  } catch (...) {
    // No object is bound here, so the type comes from the C++ runtime, which gives null for a
    // foreign exception.
    const std::type_info* type = abi::__cxa_current_exception_type();
    return {type ? detail::ReadableTypeName(*type) : std::string(), "unknown exception"};
  }
}

std::string ExceptionFormatter::ToString() const {
  try {
    const ExceptionDescription d = DescribeException(error_);
    std::string result;
    if (!context_.empty()) result += context_ + ": ";
    if (withType_) result += "(" + d.typeName + ") ";
    return result + d.text;
  } catch (const std::exception& e) {
    // A null error_ ends up here too, giving "cannot format another exception: no exception to
    // describe".
    return std::string("cannot format another exception: ") + e.what();
  }
}

void LogException(const char* context, const std::exception_ptr& error) {
  // A null context becomes an empty string, which ToString leaves out together with its colon.
  BOOST_LOG_TRIVIAL(error)
      << ExceptionFormatter(error).WithType().WithContext(context ? context : "").ToString();
}

void LogException(const std::exception_ptr& error) {
  BOOST_LOG_TRIVIAL(error) << ExceptionFormatter(error).WithType().ToString();
}

}  // namespace brimlowutils
