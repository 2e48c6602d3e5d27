#pragma once
// What a new message holds before a mail program sees it (attachments go their own way).

#include <string>

namespace corvane_commons {

struct MailMessage {
  std::u16string subject;
  std::u16string text;
  std::u16string recipientAddress;
  std::u16string recipientName;
};

}  // namespace corvane_commons
