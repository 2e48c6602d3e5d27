/*
 * Carries one job from its translation file to an exit code. The texts are loaded first because
 * the box for a damaged file list is itself translated, while the other boxes use fixed English.
 * For an upload the file list is then read into job.settings, and the handler gets that same
 * object by reference. The failures caught here are logged, shown and returned as exit codes.
 */
#include "ftppush/entry.h"

#include <exception>

#include <boost/log/trivial.hpp>

#include "ftppush/file_list.h"
#include "ftppush/message_box.h"
#include "libi18nlite/placeholder.h"
#include "libi18nlite/translation.h"
#include "platform/text_conversion.h"

namespace ftppush {
namespace {

// The job's own exit code when its mode is missing from this build.
int ReportMissingMode(std::u16string_view what, int exitCode) {
  BOOST_LOG_TRIVIAL(error) << "ftppush: this build cannot " << platform::Utf16ToUtf8(what);
  ShowErrorBox(u"This build of ftppush cannot " + std::u16string(what) + u".");
  return exitCode;
}

}  // namespace

int RunJob(CJob& job, const CModeHandlers& handlers) {
  try {
    libi18nlite::LoadTranslationFile(job.translationFile);
  } catch (const std::exception& e) {
    BOOST_LOG_TRIVIAL(error) << "ftppush: cannot load the translation file " << job.translationFile
                             << ": " << e.what();
    ShowErrorBox(u"The texts of ftppush could not be loaded from\n" + job.translationFile.u16string() +
                 u"\n\n" + platform::Utf8ToUtf16(e.what()));
    return 0;
  }

  switch (job.mode) {
    case Mode::kUploadFtp:
    case Mode::kUploadFtps:
      if (!job.fileListPath.empty()) {
        try {
          // Replaces whatever files held before; of the exceptions this can raise, only
          // FileListError is turned into an exit code.
          job.settings.files = ReadFileList(ToPath(job.fileListPath));
        } catch (const FileListError& e) {
          BOOST_LOG_TRIVIAL(error) << "ftppush: the file list " << platform::Utf16ToUtf8(job.fileListPath)
                                   << " is damaged: " << e.what();
          ShowErrorBox(libi18nlite::ReplacePlaceholder(libi18nlite::Translate(u"IDS_FTP_UPLOADER_ERR_FILE_LIST"),
                                                       u"{FILE}", job.fileListPath));
          // The same code the upload handler returns for a failed job.
          return 2;
        }
      }
      // Tested after the list is read, so a damaged list is reported even without an upload
      // handler.
      if (!handlers.upload) return ReportMissingMode(u"upload files", -1);
      return handlers.upload(job.settings);
    case Mode::kTestFtp:
    case Mode::kTestFtps:
      if (!handlers.connectionTest) return ReportMissingMode(u"test connections", 0);
      handlers.connectionTest(job.settings, job.ownerWindow);
      return 0;
    case Mode::kMail:
      if (!handlers.mail) return ReportMissingMode(u"send files by e-mail", 0);
      handlers.mail(job.mailArguments);
      return 0;
  }
  // Reached only when job.mode holds a value that no case names.
  return 0;
}

}  // namespace ftppush
