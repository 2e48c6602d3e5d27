/*
 * Turns failed HRESULTs into Boost system_error exceptions and produces the system text for their
 * codes. ThrowHResult joins the caller's context with the description taken from the thread's COM
 * error object. The code's own text comes separately, from ErrorCategory::message, which formats
 * the value in hex and calls FormatSystemMessage.
 */
#include "brimlowutils/error/hresult_error.h"

#include <boost/format.hpp>
#include <boost/system/system_error.hpp>

#include "platform/com/unknown.h"
#include "platform/system_messages.h"
#include "platform/text_conversion.h"

namespace brimlowutils {

const ErrorCategory& ErrorCategory::Instance() {
  static const ErrorCategory instance;
  return instance;
}

const char* ErrorCategory::name() const noexcept { return "hresult"; }

std::string ErrorCategory::message(int value) const {
  return (boost::format("0x%08X: %s") % static_cast<std::uint32_t>(value) %
          platform::Utf16ToUtf8(FormatSystemMessage(static_cast<DWORD>(value))))
      .str();
}

void ThrowHResult(HRESULT hr, const std::string& context) {
  std::string description;
  IErrorInfo* info = nullptr;
  // With no error object the call returns S_FALSE, which SUCCEEDED would accept although info is
  // null, hence the exact comparison.
  if (GetErrorInfo(0, &info) == S_OK) {
    BSTR text = nullptr;
    if (SUCCEEDED(info->GetDescription(&text))) {
      const platform::UniqueBstr owner(text);
      description = platform::Utf16ToUtf8(platform::BstrView(text));
    }
    info->Release();
  }
  throw boost::system::system_error(boost::system::error_code(hr, ErrorCategory::Instance()),
                                    description.empty() ? context : context + ": " + description);
}

void ThrowHResult(HRESULT hr, const char* context) {
  ThrowHResult(hr, std::string(context ? context : ""));
}

std::u16string FormatSystemMessage(DWORD code) {
  const auto text = platform::LookUpSystemMessage(code);
  if (!text) return u"Unknown error";
  std::u16string_view message = *text;
  while (message.ends_with(u'\n') || message.ends_with(u'\r')) message.remove_suffix(1);
  // The line ends have to go first: in "Access is denied.\r\n" the full stop is last only after
  // that.
  if (message.ends_with(u'.')) message.remove_suffix(1);
  return std::u16string(message);
}

}  // namespace brimlowutils
