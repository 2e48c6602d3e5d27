/*
 * Turns a numeric network error into text for the user. A code between 12000 and 12192 is searched
 * for in a table built at compile time, and any other code goes to the system message lookup. The
 * two sources do not back each other up: a code in that range without a table entry gives an empty
 * string and is not tried against the system messages.
 */
#include "ftppush/netmanager/wininet_errors.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "platform/system_messages.h"

namespace netmanager {
namespace {

// Sorted by code.
constexpr auto kMessages = std::to_array<std::pair<DWORD, std::u16string_view>>({
    {ERROR_INTERNET_TIMEOUT, u"The server did not answer in time.\r\n"},
    {ERROR_INTERNET_EXTENDED_ERROR, u"The server reported an error.\r\n"},
    {ERROR_INTERNET_INTERNAL_ERROR, u"An internal error occurred in the network layer.\r\n"},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, u"The server name could not be resolved.\r\n"},
    {ERROR_INTERNET_OPERATION_CANCELLED, u"The operation was cancelled.\r\n"},
    {ERROR_INTERNET_INCORRECT_HANDLE_STATE,
     u"The requested operation cannot be carried out in the handle's current state.\r\n"},
    {ERROR_INTERNET_CANNOT_CONNECT, u"A connection to the server could not be made.\r\n"},
    {ERROR_INTERNET_CONNECTION_ABORTED, u"The connection to the server was ended.\r\n"},
    {ERROR_INTERNET_CONNECTION_RESET, u"The connection to the server was reset.\r\n"},
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, u"The server sent a reply that is not valid FTP.\r\n"},
});
// The binary search below relies on this order, so an entry added out of place stops the build
// instead of making some codes impossible to find.
static_assert(std::ranges::is_sorted(kMessages, {}, &std::pair<DWORD, std::u16string_view>::first));

}  // namespace

std::u16string FormatInternetMessage(DWORD code) {
  if (code >= 12000 && code <= 12192) {
    const auto it = std::ranges::lower_bound(kMessages, code, {},
                                             &std::pair<DWORD, std::u16string_view>::first);
    // The search stops at the first entry not below the code: 12005 lands on 12007, which differs,
    // so the result is empty. 12192 lies past the last entry, so the end must be tested before the
    // iterator is read.
    if (it == kMessages.end() || it->first != code) return {};
    return std::u16string(it->second);
  }
  return std::u16string(platform::LookUpSystemMessage(code).value_or(u""));
}

}  // namespace netmanager
