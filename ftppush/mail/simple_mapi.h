#pragma once
// Simple MAPI's MAPISendMail over the desktop's default mail client: the message goes to the
// client's compose command (see mail_client.h), so the user reviews and sends it there. Only the
// dialog form exists: without MAPI_DIALOG nothing can be sent (MAPI_E_FAILURE).
//
// How the hand-over ends:
//   no default mailto handler                       MAPI_E_LOGIN_FAILURE
//   a handler whose command line takes no files     MAPI_E_FAILURE (it would drop the attachment)
//   an attachment that is missing / not a readable file  MAPI_E_ATTACHMENT_NOT_FOUND / _OPEN_FAILURE
//   a recipient that is not MAPI_TO / has no address or a line break  MAPI_E_BAD_RECIPTYPE / MAPI_E_INVALID_RECIPS
//   the client cannot be started                    MAPI_E_FAILURE
//   the client exits with 0, or still runs          SUCCESS_SUCCESS
//   the client exits otherwise                      MAPI_E_FAILURE
// An attachment whose file name differs from its path's is handed over as a link of that name
// in a new private folder of the per-user temporary folder, so the recipient sees the name.
// Any thread; a call blocks while the mail program decides (a few seconds at most).

#include <cstdint>

#include "platform/types.h"

using ULONG_PTR = std::uintptr_t;
using LHANDLE = ULONG_PTR;
using FLAGS = ULONG;

constexpr ULONG SUCCESS_SUCCESS = 0;
constexpr ULONG MAPI_USER_ABORT = 1;
constexpr ULONG MAPI_E_FAILURE = 2;
constexpr ULONG MAPI_E_LOGIN_FAILURE = 3;
constexpr ULONG MAPI_E_INSUFFICIENT_MEMORY = 5;
constexpr ULONG MAPI_E_TOO_MANY_FILES = 9;
constexpr ULONG MAPI_E_TOO_MANY_RECIPIENTS = 10;
constexpr ULONG MAPI_E_ATTACHMENT_NOT_FOUND = 11;
constexpr ULONG MAPI_E_ATTACHMENT_OPEN_FAILURE = 12;
constexpr ULONG MAPI_E_UNKNOWN_RECIPIENT = 14;
constexpr ULONG MAPI_E_BAD_RECIPTYPE = 15;
constexpr ULONG MAPI_E_TEXT_TOO_LARGE = 18;
constexpr ULONG MAPI_E_AMBIGUOUS_RECIPIENT = 21;
constexpr ULONG MAPI_E_INVALID_RECIPS = 25;

constexpr FLAGS MAPI_LOGON_UI = 0x1;
constexpr FLAGS MAPI_NEW_SESSION = 0x2;
constexpr FLAGS MAPI_DIALOG_MODELESS = 0x4;
constexpr FLAGS MAPI_DIALOG = 0x8;

constexpr ULONG MAPI_ORIG = 0;
constexpr ULONG MAPI_TO = 1;
constexpr ULONG MAPI_CC = 2;
constexpr ULONG MAPI_BCC = 3;

template <class Char>
struct MapiRecipDescT {
  ULONG ulReserved;
  ULONG ulRecipClass;
  Char* lpszName;
  // "smtp:" and the address, or the bare address.
  Char* lpszAddress;
  ULONG ulEIDSize;
  void* lpEntryID;
};

template <class Char>
struct MapiFileDescT {
  ULONG ulReserved;
  ULONG flFlags;
  ULONG nPosition;
  Char* lpszPathName;
  Char* lpszFileName;
  void* lpFileType;
};

template <class Char>
struct MapiMessageT {
  ULONG ulReserved;
  Char* lpszSubject;
  Char* lpszNoteText;
  Char* lpszMessageType;
  Char* lpszDateReceived;
  Char* lpszConversationID;
  FLAGS flFlags;
  MapiRecipDescT<Char>* lpOriginator;
  ULONG nRecipCount;
  MapiRecipDescT<Char>* lpRecips;
  ULONG nFileCount;
  MapiFileDescT<Char>* lpFiles;
};

using MapiRecipDescW = MapiRecipDescT<char16_t>;
using MapiFileDescW = MapiFileDescT<char16_t>;
using MapiMessageW = MapiMessageT<char16_t>;
// The ANSI forms: texts in the ANSI code page (Windows-1252).
using MapiRecipDesc = MapiRecipDescT<char>;
using MapiFileDesc = MapiFileDescT<char>;
using MapiMessage = MapiMessageT<char>;

ULONG MAPISendMailW(LHANDLE session, ULONG_PTR uiParam, MapiMessageW* message, FLAGS flags,
                    ULONG reserved) noexcept;
ULONG MAPISendMail(LHANDLE session, ULONG_PTR uiParam, MapiMessage* message, FLAGS flags,
                   ULONG reserved) noexcept;

using LPMAPISENDMAILW = decltype(&MAPISendMailW);
using LPMAPISENDMAIL = decltype(&MAPISendMail);

// "MAPI32.DLL": its two send entry points; a null one is an export the library lacks.
struct SimpleMapiLibrary {
  LPMAPISENDMAILW sendMailW = nullptr;
  LPMAPISENDMAIL sendMail = nullptr;
};

// This platform's library: both entry points.
SimpleMapiLibrary LoadSimpleMapi();
