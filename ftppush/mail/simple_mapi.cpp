/*
 * Carries out Simple MAPI's send calls by starting the desktop's default mail program with a
 * compose command. MAPISendMail widens an ANSI message and passes it to MAPISendMailW, which runs
 * SendMail and turns standard exceptions into result codes. SendMail checks the whole message
 * first, then looks up the program, and only then makes links for renamed attachments and starts
 * it. A message refused on the way therefore leaves no link behind.
 */
#include "ftppush/mail/simple_mapi.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <boost/log/trivial.hpp>

#include "ftppush/mail/mail_client.h"
#include "platform/temp_path.h"
#include "platform/text_conversion.h"

namespace {

using ftppush::mail::ComposeRequest;
using ftppush::mail::MailClient;

// A null field reads as an empty text, so callers may leave optional fields unset.
std::string Text(const char16_t* text) { return text ? platform::Utf16ToUtf8(text) : std::string(); }

std::string BareAddress(std::string address) {
  if (address.size() >= 5 && strncasecmp(address.c_str(), "smtp:", 5) == 0) address.erase(0, 5);
  return address;
}

// An attachment that passed SendMail's checks: its absolute path and the name the recipient should
// see, empty when the caller gave none.
struct Attachment {
  std::filesystem::path path;
  std::string fileName;
};

// The path handed to the client: `attachment.path`, or a link named `fileName` to it.
std::string HandedOverPath(const Attachment& attachment) {
  const std::filesystem::path& path = attachment.path;
  const std::string& name = attachment.fileName;
  // The name must work as a single entry in a folder. One such as "a/b.pdf" would point elsewhere,
  // so that file goes under its own name. The length 2 puts the NUL character into the searched
  // set; without it the literal would end at the slash.
  if (name.empty() || name == path.filename().string() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\0", 2)) != name.npos) {
    return path.string();
  }
  std::u16string temp;
  std::string folder;
  // No separator is added here, so the new folder lies inside the temporary one only if `temp`
  // ends with a slash.
  if (GetTempPathW(&temp) != 0) folder = platform::Utf16ToUtf8(temp) + "fsattach-XXXXXX";
  std::error_code error;
  // mkdtemp writes the final name over the X's in `folder` itself. A fresh folder for each link
  // lets two attachments share a name without a clash.
  if (folder.empty() || !mkdtemp(folder.data())) {
    error.assign(errno, std::generic_category());
  } else {
    // The target has to be absolute, because a relative one would be looked up from the link's
    // folder. SendMail sees to that.
    std::filesystem::create_symlink(path, std::filesystem::path(folder) / name, error);
  }
  // A missing link costs only the nicer name, so the attachment still goes out by its real path.
  if (error) {
    BOOST_LOG_TRIVIAL(warning) << "MAPISendMail: the attachment goes by its own name, a link named " << name
                               << " could not be made: " << error.message();
    return path.string();
  }
  // For "upload-4711.tmp" named "Bericht Q3.pdf" this is the link "Bericht Q3.pdf" in the new
  // folder. The link has to outlast the call, since the client may still be running when it
  // returns.
  return (std::filesystem::path(folder) / name).string();
}

ULONG SendMail(const MapiMessageW& message, FLAGS flags) {
  if (!(flags & MAPI_DIALOG)) return MAPI_E_FAILURE;
  // The loops below index these arrays by count alone. A null array with a count of 0 is fine.
  if ((message.nRecipCount && !message.lpRecips) || (message.nFileCount && !message.lpFiles)) {
    return MAPI_E_FAILURE;
  }
  ComposeRequest request;
  request.subject = Text(message.lpszSubject);
  request.body = Text(message.lpszNoteText);
  for (ULONG i = 0; i < message.nRecipCount; ++i) {
    const MapiRecipDescW& recipient = message.lpRecips[i];
    if (recipient.ulRecipClass != MAPI_TO) return MAPI_E_BAD_RECIPTYPE;
    const std::string address = BareAddress(Text(recipient.lpszAddress));
    const std::string name = Text(recipient.lpszName);
    // Name and address are joined only to search both at once. A line break in either could start
    // a header line of its own.
    if (address.empty() || (address + name).find_first_of("\r\n") != std::string::npos) return MAPI_E_INVALID_RECIPS;
    // Several recipients become one comma-separated list.
    if (!request.to.empty()) request.to += ", ";
    request.to += ftppush::mail::FormatAddress(name, address);
  }
  std::vector<Attachment> attachments;
  for (ULONG i = 0; i < message.nFileCount; ++i) {
    const MapiFileDescW& file = message.lpFiles[i];
    const std::string path = Text(file.lpszPathName);
    std::error_code error;
    if (path.empty() || !std::filesystem::exists(path, error)) return MAPI_E_ATTACHMENT_NOT_FOUND;
    // Only a file can be attached: a directory is not one.
    if (access(path.c_str(), R_OK) != 0 || !std::filesystem::is_regular_file(path, error))
      return MAPI_E_ATTACHMENT_OPEN_FAILURE;
    // Made absolute here for the link in HandedOverPath and so that the path does not depend on
    // the client's working folder.
    attachments.push_back({std::filesystem::absolute(path), Text(file.lpszFileName)});
  }

  const auto program = ftppush::mail::DefaultMailProgram();
  if (!program) {
    BOOST_LOG_TRIVIAL(warning) << "MAPISendMail: the desktop has no default mail program";
    return MAPI_E_LOGIN_FAILURE;
  }
  const auto kind = ftppush::mail::KindOfProgram(*program);
  if (!kind) {
    BOOST_LOG_TRIVIAL(warning) << "MAPISendMail: the default mail program " << *program
                               << " cannot be handed attachments";
    return MAPI_E_FAILURE;
  }
  // Left until the program is known to take attachments, because this step can create folders and
  // links.
  for (const Attachment& attachment : attachments) request.attachments.push_back(HandedOverPath(attachment));

  const auto status = ftppush::mail::RunComposeCommand(ftppush::mail::ComposeCommand({*kind, *program}, request));
  // An empty status means that the client still runs, which counts as a successful hand-over.
  if (status && *status != 0) {
    BOOST_LOG_TRIVIAL(warning) << "MAPISendMail: " << *program << " ended with status " << *status;
    return MAPI_E_FAILURE;
  }
  return SUCCESS_SUCCESS;
}

}  // namespace

// The function is noexcept, so an exception that got out would end the process. bad_alloc is
// caught first because it is itself a std::exception and would otherwise be reported as a plain
// failure.
ULONG MAPISendMailW(LHANDLE /*session*/, ULONG_PTR /*uiParam*/, MapiMessageW* message, FLAGS flags,
                    ULONG /*reserved*/) noexcept {
  if (!message) return MAPI_E_FAILURE;
  try {
    return SendMail(*message, flags);
  } catch (const std::bad_alloc&) {
    BOOST_LOG_TRIVIAL(error) << "MAPISendMail: out of memory";
    return MAPI_E_INSUFFICIENT_MEMORY;
  } catch (const std::exception& e) {
    BOOST_LOG_TRIVIAL(error) << "MAPISendMail: " << e.what();
    return MAPI_E_FAILURE;
  }
}

ULONG MAPISendMail(LHANDLE session, ULONG_PTR uiParam, MapiMessage* message, FLAGS flags,
                   ULONG reserved) noexcept {
  if (!message) return MAPI_E_FAILURE;
  // Repeats SendMail's check because the conversion loops below walk both arrays before SendMail
  // is reached.
  if ((message->nRecipCount && !message->lpRecips) || (message->nFileCount && !message->lpFiles)) {
    return MAPI_E_FAILURE;
  }
  try {
    // A deque leaves its elements where they are when it grows at the end. A vector would move the
    // strings, and the pointers to short ones, stored inside the string object, would dangle.
    std::deque<std::u16string> texts;  // keeps the converted texts in place while the call runs
    // Null stays null, so an absent field is still absent in the wide message.
    const auto wide = [&texts](const char* text) -> char16_t* {
      if (!text) return nullptr;
      return texts.emplace_back(platform::AnsiToUtf16(text)).data();
    };
    std::vector<MapiRecipDescW> recipients;
    for (ULONG i = 0; i < message->nRecipCount; ++i) {
      const MapiRecipDesc& r = message->lpRecips[i];
      recipients.push_back({r.ulReserved, r.ulRecipClass, wide(r.lpszName), wide(r.lpszAddress), r.ulEIDSize,
                            r.lpEntryID});
    }
    std::vector<MapiFileDescW> files;
    for (ULONG i = 0; i < message->nFileCount; ++i) {
      const MapiFileDesc& f = message->lpFiles[i];
      files.push_back({f.ulReserved, f.flFlags, f.nPosition, wide(f.lpszPathName), wide(f.lpszFileName),
                       f.lpFileType});
    }
    // Filled by position, so the order must follow MapiMessageT; two swapped texts would still
    // compile. The null is the originator, which SendMail does not read.
    MapiMessageW wideMessage{message->ulReserved,
                             wide(message->lpszSubject),
                             wide(message->lpszNoteText),
                             wide(message->lpszMessageType),
                             wide(message->lpszDateReceived),
                             wide(message->lpszConversationID),
                             message->flFlags,
                             nullptr,
                             message->nRecipCount,
                             recipients.data(),
                             message->nFileCount,
                             files.data()};
    return MAPISendMailW(session, uiParam, &wideMessage, flags, reserved);
  } catch (const std::bad_alloc&) {
    BOOST_LOG_TRIVIAL(error) << "MAPISendMail: out of memory";
    return MAPI_E_INSUFFICIENT_MEMORY;
  }
}

// Both pointers are set, so a caller that prefers the wide form, as MakeSender does, gets it.
SimpleMapiLibrary LoadSimpleMapi() { return {&MAPISendMailW, &MAPISendMail}; }
