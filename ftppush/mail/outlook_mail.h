#pragma once
// The last way to a new message: the desktop's "Outlook.Application", here the first installed
// mail program with a compose command line (Thunderbird, Evolution, KMail, Claws Mail), default or
// not. With none installed, Show fails.
// One thread at a time; Show blocks while the mail program decides.

#include <map>
#include <string>
#include <utility>

#include "ftppush/mail/mail_message.h"

namespace corvane_commons {

class COutlookMail {
 public:
  explicit COutlookMail(MailMessage message) : message_(std::move(message)) {}

  // Name -> path; each goes with the message.
  void SetAttachments(std::map<std::u16string, std::u16string> attachments) { attachments_ = std::move(attachments); }

  // Opens the compose window; true when the program took the message.
  bool Show();

 private:
  MailMessage message_;
  std::map<std::u16string, std::u16string> attachments_;
};

}  // namespace corvane_commons
