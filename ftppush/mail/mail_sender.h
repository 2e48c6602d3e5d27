#pragma once
// A message handed to the mail program through Simple MAPI: IMailSender, and its two forms over
// MAPISendMailW (CMailSenderW, wide texts) and MAPISendMail (CMailSenderA, texts kept in the ANSI
// code page, so characters it lacks arrive as '?').
// A sender is plain data: one thread at a time. Send blocks while the mail program decides.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ftppush/mail/simple_mapi.h"

namespace corvane_commons {

class IMailSender {
 public:
  virtual ~IMailSender() = default;
  // Opens the mail program's compose window (modeless unless `modal`); the error text of the MAPI
  // result, empty on success and when the user cancelled.
  virtual std::u16string Send(bool modal, ULONG_PTR parent) = 0;
  // Attachment name -> file path.
  virtual void SetAttachments(const std::map<std::u16string, std::u16string>& attachments) = 0;
  virtual void SetSubject(const std::u16string& subject) = 0;
  virtual void SetText(const std::u16string& text) = 0;
  // An empty address keeps the address set before.
  virtual void SetRecipient(const std::u16string& address, const std::u16string& name) = 0;
};

// The error text of a MAPI result code ("MAPI_E_FAILURE", ...); empty for success and cancel.
std::u16string MapiErrorText(ULONG result);

// `Api` is WideMapi or AnsiMapi (mail_sender.cpp): the character type, message records and entry
// point of one form.
template <class Api>
class CMailSenderT : public IMailSender {
 public:
  using String = std::basic_string<typename Api::Char>;

  explicit CMailSenderT(typename Api::SendMail sendMail) : sendMail_(sendMail) {}

  std::u16string Send(bool modal, ULONG_PTR parent) override;
  void SetAttachments(const std::map<std::u16string, std::u16string>& attachments) override;
  void SetSubject(const std::u16string& subject) override;
  void SetText(const std::u16string& text) override;
  void SetRecipient(const std::u16string& address, const std::u16string& name) override;

 private:
  typename Api::SendMail sendMail_;
  String subject_;
  String text_;
  String recipientName_;
  // "smtp:" and the address.
  String recipientAddress_;
  // (name, path)
  std::vector<std::pair<String, String>> attachments_;
};

struct WideMapi;
struct AnsiMapi;
using CMailSenderW = CMailSenderT<WideMapi>;
using CMailSenderA = CMailSenderT<AnsiMapi>;

struct WideMapi {
  using Char = char16_t;
  using SendMail = LPMAPISENDMAILW;
};
struct AnsiMapi {
  using Char = char;
  using SendMail = LPMAPISENDMAIL;
};

extern template class CMailSenderT<WideMapi>;
extern template class CMailSenderT<AnsiMapi>;

}  // namespace corvane_commons
