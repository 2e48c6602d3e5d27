/*
 * Hands one file to a mail program, going from one route to the next until one reports success.
 * RunMailMode checks the arguments and the file, then Send tries the MAPI sender, a message file
 * and COutlookMail in that order, each built from the same texts. When none succeeds, the MAPI
 * error travels up as a cpsutils::error, which RunMailMode turns into a log line and a warning
 * box.
 */
#include "ftppush/mail/mail_mode.h"

#include <filesystem>
#include <memory>

#include <QApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>
#include <boost/log/trivial.hpp>

#include "ftppush/mail/eml_file_builder.h"
#include "ftppush/mail/mail_sender.h"
#include "ftppush/mail/outlook_mail.h"
#include "lib/cpsutils/error.h"
#include "platform/text_conversion.h"
#include "platform/thread_checker.h"

namespace ftppush::mail {
namespace {

// The wide entry point wins when both are there, since its texts need no conversion to the ANSI
// code page.
std::unique_ptr<corvane_commons::IMailSender> MakeSender(const SimpleMapiLibrary& mapi) {
  if (mapi.sendMailW) return std::make_unique<corvane_commons::CMailSenderW>(mapi.sendMailW);
  if (mapi.sendMail) return std::make_unique<corvane_commons::CMailSenderA>(mapi.sendMail);
  throw cpsutils::error(u"can't get MAPISendMail address");
}

// Reads entries 0 to 4 unchecked, so the caller must have made sure of five; only the recipient
// name may be absent.
void Send(const std::vector<std::u16string>& arguments, const SimpleMapiLibrary& mapi) {
  const std::u16string& path = arguments[0];
  const std::u16string& name = arguments[1];
  const std::u16string& subject = arguments[2];
  const std::u16string& text = arguments[3];
  const std::u16string& address = arguments[4];
  const std::u16string recipientName = arguments.size() > 5 ? arguments[5] : std::u16string();

  const auto sender = MakeSender(mapi);
  // A line break would start header lines of its own in the message file and forge fields in the
  // mail programs' compose arguments.
  for (const std::u16string* field : {&address, &recipientName}) {
    // Throwing here skips the fallback routes as well as MAPI.
    if (field->find_first_of(u"\r\n") != std::u16string::npos)
      throw cpsutils::error(corvane_commons::MapiErrorText(MAPI_E_INVALID_RECIPS));
  }
  sender->SetSubject(subject);
  sender->SetText(text);
  sender->SetRecipient(address, recipientName);
  sender->SetAttachments({{name, path}});
  // Modeless and without a parent window. The result is also empty after a cancel, so a user who
  // backs out is not offered the next route.
  const std::u16string error = sender->Send(false, 0);
  if (error.empty()) return;
  BOOST_LOG_TRIVIAL(warning) << "ftppush: the mail program was not reached through MAPI ("
                             << platform::Utf16ToUtf8(error) << "); trying a message file";

  const corvane_commons::MailMessage contents{subject, text, address, recipientName};
  corvane_commons::CEmlFileBuilder message(contents);
  message.AddAttachment(path, name);
  if (message.CreateAndOpen()) return;
  corvane_commons::COutlookMail outlook(contents);
  if (outlook.Show()) return;
  // The later routes report only true or false, so the MAPI text is the one left to show.
  throw cpsutils::error(error);
}

}  // namespace

void RunMailMode(const std::vector<std::u16string>& arguments, const SimpleMapiLibrary& mapi) {
  BRIMLOW_DCHECK(qApp && QThread::currentThread() == qApp->thread());
  if (arguments.size() < 5) return;
  // With an error code, exists() answers false for a failed lookup instead of throwing, which
  // matters because the try block starts only below.
  std::error_code missing;
  // A path that cannot be converted (a lone surrogate) names nothing that exists.
  if (!std::filesystem::exists(std::filesystem::path(platform::Utf16ToUtf8(arguments[0])), missing)) return;
  try {
    Send(arguments, mapi);
  } catch (const cpsutils::error& e) {
    BOOST_LOG_TRIVIAL(warning) << "ftppush: the file could not be handed to a mail program: " << e.what();
    QMessageBox box(QMessageBox::Warning, QString(), QString::fromStdU16String(e.message()), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
  }
}

}  // namespace ftppush::mail
