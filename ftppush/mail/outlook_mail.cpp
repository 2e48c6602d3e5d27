/*
 * Turns a stored message into a UTF-8 compose request and runs it through the compose command of
 * an installed mail client. Show reports each outcome as a bool and logs the reason for a failure,
 * so its caller can go on to its own error handling.
 */
#include "ftppush/mail/outlook_mail.h"

#include <exception>
#include <utility>

#include <boost/log/trivial.hpp>

#include "ftppush/mail/mail_client.h"
#include "platform/text_conversion.h"

namespace corvane_commons {

bool COutlookMail::Show() {
  const auto client = ftppush::mail::InstalledMailClient();
  if (!client) {
    BOOST_LOG_TRIVIAL(warning) << "COutlookMail: no mail program with a compose command is installed";
    return false;
  }
  ftppush::mail::ComposeRequest request;
  request.to =
      ftppush::mail::FormatAddress(platform::Utf16ToUtf8(message_.recipientName), platform::Utf16ToUtf8(message_.recipientAddress));
  request.subject = platform::Utf16ToUtf8(message_.subject);
  request.body = platform::Utf16ToUtf8(message_.text);
  for (const auto& [name, path] : attachments_) request.attachments.push_back(platform::Utf16ToUtf8(path));
  try {
    const auto status = ftppush::mail::RunComposeCommand(ftppush::mail::ComposeCommand(*client, request));
    // No status counts as success just like 0; only a nonzero status means that the program
    // failed.
    if (!status || *status == 0) return true;
    BOOST_LOG_TRIVIAL(warning) << "COutlookMail: " << client->program << " ended with status " << *status;
  } catch (const std::exception& e) {
    BOOST_LOG_TRIVIAL(error) << "COutlookMail: " << e.what();
  }
  return false;
}

}  // namespace corvane_commons
