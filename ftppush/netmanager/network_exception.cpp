/*
 * Derives what() and the UTF-16 texts from one code and reply. The reply is filtered twice because
 * the base class is built before the members.
 */
#include "ftppush/netmanager/network_exception.h"

#include "ftppush/netmanager/wininet_errors.h"
#include "platform/text_conversion.h"

namespace netmanager {
namespace {

// Without a reply, code 5 gives "network error 5"; a reply follows after a colon.
std::string Describe(DWORD code, const std::u16string& response) {
  std::string text = "network error " + std::to_string(code);
  if (!response.empty()) text += ": " + platform::Utf16ToUtf8(response);
  return text;
}

}  // namespace

NetworkException::NetworkException(DWORD code, const std::u16string& response)
    : std::runtime_error(Describe(code, code == ERROR_INTERNET_EXTENDED_ERROR ? response : u"")),
      code_(code),
      responseText_(code == ERROR_INTERNET_EXTENDED_ERROR ? response : u"") {
  if (code != 0 || responseText_.empty()) errorText_ = FormatInternetMessage(code);
}

}  // namespace netmanager
