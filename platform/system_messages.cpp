/*
 * Holds a fixed table of message texts keyed by unsigned code and finds entries in it by binary
 * search. Plain Win32 codes and HRESULTs share the table, and a code is reduced to its Win32 form
 * before the search where it has one. The order of the table is checked at compile time because
 * the search depends on it. The views returned point at string literals, so they stay valid for
 * the whole run.
 */
#include "platform/system_messages.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform {
namespace {

// HRESULT failures are negative as signed numbers; as DWORD they are 0x80000000 and above, so they
// sort after the small Win32 codes.
constexpr DWORD Code(HRESULT hr) { return static_cast<DWORD>(hr); }

// Sorted by code.
constexpr auto kMessages = std::to_array<std::pair<DWORD, std::u16string_view>>({
    {ERROR_SUCCESS, u"The operation finished successfully.\r\n"},
    {1, u"The function is not valid for this request.\r\n"},
    {ERROR_FILE_NOT_FOUND, u"The file cannot be found.\r\n"},
    {ERROR_PATH_NOT_FOUND, u"The path cannot be found.\r\n"},
    {ERROR_ACCESS_DENIED, u"Access is not allowed.\r\n"},
    {ERROR_INVALID_HANDLE, u"The handle is not valid.\r\n"},
    {ERROR_NOT_ENOUGH_MEMORY, u"There is not enough memory to carry out this command.\r\n"},
    {ERROR_OUTOFMEMORY, u"There is not enough memory to finish this operation.\r\n"},
    {32, u"The file is in use by another process and cannot be accessed.\r\n"},
    {ERROR_INVALID_PARAMETER, u"A parameter is wrong.\r\n"},
    {ERROR_INSUFFICIENT_BUFFER, u"The buffer passed to the call is too small.\r\n"},
    {ERROR_ALREADY_EXISTS, u"The file cannot be created because it already exists.\r\n"},
    {ERROR_MORE_DATA, u"More data is available.\r\n"},
    {ERROR_NO_MORE_ITEMS, u"There are no more items.\r\n"},
    {ERROR_BADDB, u"The configuration registry database is damaged.\r\n"},
    {ERROR_BADKEY, u"The configuration registry key is not valid.\r\n"},
    {ERROR_CANTOPEN, u"The configuration registry key cannot be opened.\r\n"},
    {ERROR_CANTREAD, u"The configuration registry key cannot be read.\r\n"},
    {ERROR_CANTWRITE, u"The configuration registry key cannot be written.\r\n"},
    {ERROR_KEY_DELETED,
     u"The registry key has been marked for deletion; the change is not allowed.\r\n"},
    {ERROR_CHILD_MUST_BE_VOLATILE,
     u"A stable subkey cannot be created under a volatile parent key.\r\n"},
    {ERROR_CANCELLED, u"The user cancelled the operation.\r\n"},
    {Code(E_PENDING), u"The data needed to finish the operation is not available yet.\r\n"},
    {Code(E_BOUNDS), u"The operation tried to access data outside its valid range\r\n"},
    {Code(E_NOTIMPL), u"Not implemented\r\n"},
    {Code(E_NOINTERFACE), u"The interface is not supported\r\n"},
    {Code(E_POINTER), u"Pointer not valid\r\n"},
    {Code(E_ABORT), u"The operation was aborted\r\n"},
    {Code(E_FAIL), u"Failure not specified\r\n"},
    {Code(E_UNEXPECTED), u"A failure nobody expected\r\n"},
    {Code(RPC_E_SERVERFAULT), u"The server raised an exception.\r\n"},
    {Code(RPC_E_CHANGED_MODE), u"The concurrency mode cannot be changed once it is set.\r\n"},
    {Code(RPC_E_DISCONNECTED), u"The object has been disconnected from its clients.\r\n"},
    {Code(RPC_E_WRONG_THREAD), u"The interface was marshalled for a different thread.\r\n"},
    {Code(DISP_E_EXCEPTION), u"An exception occurred.\r\n"},
    {Code(CLASS_E_NOAGGREGATION), u"This class cannot be created as part of an aggregate.\r\n"},
    {Code(CLASS_E_CLASSNOTAVAILABLE), u"The class factory cannot supply the requested class\r\n"},
    {Code(REGDB_E_CLASSNOTREG), u"The class is not registered\r\n"},
    {Code(CO_E_NOTINITIALIZED), u"CoInitialize has not been called.\r\n"},
    {Code(CO_E_SERVER_EXEC_FAILURE), u"The server program failed to start.\r\n"},
});
// A new entry put in the wrong place stops the build here instead of making lookups miss. Equal
// neighbours still pass, and the search would then find just the first of them.
static_assert(std::ranges::is_sorted(kMessages, {}, &std::pair<DWORD, std::u16string_view>::first));

}  // namespace

std::optional<std::u16string_view> LookUpSystemMessage(DWORD code) {
  // 0x8007 in the upper half marks a failure of the Win32 facility, whose low 16 bits are the
  // Win32 code. For example 0x80070057 becomes 0x57, which is 87, ERROR_INVALID_PARAMETER. Such
  // HRESULTs therefore need no entries of their own.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
  const auto it = std::lower_bound(kMessages.begin(), kMessages.end(), code,
                                   [](const auto& entry, DWORD c) { return entry.first < c; });
  // lower_bound gives the first entry not below the code, which for an unlisted code is a larger
  // one or the end.
  if (it == kMessages.end() || it->first != code) return std::nullopt;
  return it->second;
}

}  // namespace platform
