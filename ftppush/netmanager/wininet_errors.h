#pragma once
// The WinINet error codes the FTP transport reports, and their texts (our stand-in for the message
// table of "wininet.dll"). Safe from any thread.

#include <string>

#include "platform/types.h"

namespace netmanager {

constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
// The server refused a command: its reply is the detail (InternetGetLastResponseInfoW on Windows).
constexpr DWORD ERROR_INTERNET_EXTENDED_ERROR = 12003;
constexpr DWORD ERROR_INTERNET_INTERNAL_ERROR = 12004;
constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_STATE = 12019;
constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
constexpr DWORD ERROR_INTERNET_CONNECTION_RESET = 12031;
// A reply that is not FTP: too long, or without a reply code.
constexpr DWORD ERROR_HTTP_INVALID_SERVER_RESPONSE = 12152;

// The text FormatMessageW would give: the WinINet table for codes 12000 to 12192, else the system
// table; empty for a code neither has. Texts end in "\r\n" as on Windows.
std::u16string FormatInternetMessage(DWORD code);

}  // namespace netmanager
