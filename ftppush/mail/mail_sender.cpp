/*
 * Builds Simple MAPI records from UTF-16 texts and calls the send entry point it was given. The
 * setters convert each text to the character type of the Api and keep it in members; Send then
 * points the records at those members, so they must stay unchanged until the entry point returns.
 * The numeric result comes back as an error text, with empty meaning that there is nothing to
 * report.
 */
#include "ftppush/mail/mail_sender.h"

#include "platform/text_conversion.h"

namespace corvane_commons {
namespace {

// The unnamed second parameter only picks the overload: callers pass Api::Char(), so one template
// body serves both forms.
std::u16string Convert(std::u16string_view text, char16_t) { return std::u16string(text); }
std::string Convert(std::u16string_view text, char) { return platform::Utf16ToAnsi(text); }

// The pointer leads into the string's own buffer and holds only while that string is neither
// changed nor destroyed.
template <class Char>
Char* NullWhenEmpty(std::basic_string<Char>& text) {
  return text.empty() ? nullptr : text.data();
}

}  // namespace

std::u16string MapiErrorText(ULONG result) {
  switch (result) {
    case SUCCESS_SUCCESS:
    case MAPI_USER_ABORT:
      return {};
    case MAPI_E_FAILURE:
      return u"MAPI_E_FAILURE";
    case MAPI_E_LOGIN_FAILURE:
      return u"MAPI_E_LOGIN_FAILURE";
    case MAPI_E_INSUFFICIENT_MEMORY:
      return u"MAPI_E_INSUFFICIENT_MEMORY";
    case MAPI_E_TOO_MANY_FILES:
      return u"MAPI_E_TOO_MANY_FILES";
    case MAPI_E_TOO_MANY_RECIPIENTS:
      return u"MAPI_E_TOO_MANY_RECIPIENTS";
    case MAPI_E_ATTACHMENT_NOT_FOUND:
      return u"MAPI_E_ATTACHMENT_NOT_FOUND";
    case MAPI_E_ATTACHMENT_OPEN_FAILURE:
      return u"MAPI_E_ATTACHMENT_OPEN_FAILURE";
    case MAPI_E_UNKNOWN_RECIPIENT:
      return u"MAPI_E_UNKNOWN_RECIPIENT";
    case MAPI_E_BAD_RECIPTYPE:
      return u"MAPI_E_BAD_RECIPTYPE";
    case MAPI_E_TEXT_TOO_LARGE:
      return u"MAPI_E_TEXT_TOO_LARGE";
    case MAPI_E_AMBIGUOUS_RECIPIENT:
      return u"MAPI_E_AMBIGUOUS_RECIPIENT";
    case MAPI_E_INVALID_RECIPS:
      return u"MAPI_E_INVALID_RECIPS";
    // A code without a case, such as 7, still gets a text, so a failure is not mistaken for
    // success.
    default:
      return u"MAPI_E_UNKNOWN_ERROR";
  }
}

template <class Api>
std::u16string CMailSenderT<Api>::Send(bool modal, ULONG_PTR parent) {
  using Char = typename Api::Char;
  MapiRecipDescT<Char> recipient{};
  const bool hasRecipient = !recipientName_.empty() && !recipientAddress_.empty();
  if (hasRecipient) {
    recipient.ulRecipClass = MAPI_TO;
    recipient.lpszName = recipientName_.data();
    recipient.lpszAddress = recipientAddress_.data();
  }
  std::vector<MapiFileDescT<Char>> files;
  // Bound by reference because the records keep pointers into these strings; copies would be gone
  // after each pass.
  for (auto& [name, path] : attachments_) {
    MapiFileDescT<Char> file{};
    file.nPosition = 0xFFFFFFFF;
    file.lpszPathName = path.data();
    file.lpszFileName = NullWhenEmpty(name);
    files.push_back(file);
  }
  MapiMessageT<Char> message{};
  message.lpszSubject = NullWhenEmpty(subject_);
  message.lpszNoteText = NullWhenEmpty(text_);
  message.nRecipCount = hasRecipient ? 1 : 0;
  message.lpRecips = hasRecipient ? &recipient : nullptr;
  message.nFileCount = static_cast<ULONG>(files.size());
  // Taken after the last push_back, since a growing vector moves its records.
  message.lpFiles = files.empty() ? nullptr : files.data();
  // Modeless gives 0x1 | 0x8 | 0x4 = 0xD, modal 0x9. MAPI_DIALOG must stay in: SendMail in
  // simple_mapi.cpp refuses a call without it.
  const FLAGS flags = MAPI_LOGON_UI | MAPI_DIALOG | (modal ? 0 : MAPI_DIALOG_MODELESS);
  return MapiErrorText(sendMail_(0, parent, &message, flags, 0));
}

template <class Api>
void CMailSenderT<Api>::SetAttachments(const std::map<std::u16string, std::u16string>& attachments) {
  // A second call replaces the earlier list. The new one follows the map's order, sorted by name.
  attachments_.clear();
  for (const auto& [name, path] : attachments) {
    attachments_.emplace_back(Convert(name, typename Api::Char()), Convert(path, typename Api::Char()));
  }
}

template <class Api>
void CMailSenderT<Api>::SetSubject(const std::u16string& subject) {
  subject_ = Convert(subject, typename Api::Char());
}

template <class Api>
void CMailSenderT<Api>::SetText(const std::u16string& text) {
  text_ = Convert(text, typename Api::Char());
}

template <class Api>
void CMailSenderT<Api>::SetRecipient(const std::u16string& address, const std::u16string& name) {
  if (!address.empty()) recipientAddress_ = Convert(u"smtp:" + address, typename Api::Char());
  recipientName_ = Convert(name, typename Api::Char());
}

// The template bodies exist only in this file, and the header declares both forms extern, so users
// of either form link against these.
template class CMailSenderT<WideMapi>;
template class CMailSenderT<AnsiMapi>;

}  // namespace corvane_commons
