#include "ftppush/mail/outlook_mail.h"

#include <exception>
#include <utility>

#include <boost/log/trivial.hpp>

#include "ftppush/mail/mail_client.h"
#include "platform/text_conversion.h"

namespace corvane_commons {

COutlookMail::COutlookMail(std::u16string subject, std::u16string text, std::u16string recipientAddress,
                           std::u16string recipientName)
    : subject_(std::move(subject)),
      text_(std::move(text)),
      recipientAddress_(std::move(recipientAddress)),
      recipientName_(std::move(recipientName)) {}

bool COutlookMail::Show() {
  const auto client = ftppush::mail::InstalledMailClient();
  if (!client) {
    BOOST_LOG_TRIVIAL(warning) << "COutlookMail: no mail program with a compose command is installed";
    return false;
  }
  ftppush::mail::ComposeRequest request;
  request.to =
      ftppush::mail::FormatAddress(platform::Utf16ToUtf8(recipientName_), platform::Utf16ToUtf8(recipientAddress_));
  request.subject = platform::Utf16ToUtf8(subject_);
  request.body = platform::Utf16ToUtf8(text_);
  for (const auto& [name, path] : attachments_) request.attachments.push_back(platform::Utf16ToUtf8(path));
  try {
    const auto status = ftppush::mail::RunComposeCommand(ftppush::mail::ComposeCommand(*client, request));
    if (!status || *status == 0) return true;
    BOOST_LOG_TRIVIAL(warning) << "COutlookMail: " << client->program << " ended with status " << *status;
  } catch (const std::exception& e) {
    BOOST_LOG_TRIVIAL(error) << "COutlookMail: " << e.what();
  }
  return false;
}

}  // namespace corvane_commons
