/*
 * Drives one upload job from path checks to the last file's size check. Upload resets the previous
 * job's state and calls Run, which picks the transport: FTPS in a single run, or plain FTP in
 * passive mode with active mode as the fallback. RunOver makes one run: StartUpload maps the files
 * to remote paths and totals them, the transport connects, then StartFile, Store and FinishFile
 * handle the files in order. Cancellation is a mutex-guarded flag that the loop and the transport
 * poll. An exception leaves currentFile_ set, so the caller can name the file that failed.
 */
#include "ftppush/upload/ftp_uploader.h"

#include <map>

#include <boost/log/trivial.hpp>

#include "ftppush/netmanager/network_exception.h"
#include "ftppush/upload/local_file.h"
#include "ftppush/upload/remote_path.h"
#include "lib/cpsutils/error.h"
#include "libi18nlite/placeholder.h"
#include "libi18nlite/translation.h"
#include "platform/text_conversion.h"

namespace ftppush {
namespace {

// The server would take it for the end of a command (FTP), or libcurl refuses it in a URL (FTPS:
// every control character).
bool Unsendable(std::u16string_view path, bool secure) {
  for (const char16_t c : path) {
    if (c == u'\r' || c == u'\n' || c == u'\0') return true;
    // FTPS is stricter: a name with a tab (0x09) passes over plain FTP but is refused here, as is
    // one with DEL (0x7F).
    if (secure && (c < 0x20 || c == 0x7F)) return true;
  }
  return false;
}

}  // namespace

void ThrowTranslated(std::u16string_view key,
                     std::initializer_list<std::pair<std::u16string_view, std::u16string_view>> values,
                     std::source_location where) {
  std::u16string text = libi18nlite::Translate(std::u16string(key));
  for (const auto& [placeholder, value] : values) text = libi18nlite::ReplacePlaceholder(text, placeholder, value);
  throw cpsutils::error(std::move(text), where);
}

void CFtpUploader::Configure(std::u16string user, std::u16string password, std::uint16_t port,
                             bool secure) {
  user_ = std::move(user);
  password_ = std::move(password);
  port_ = port;
  secure_ = secure;
}

void CFtpUploader::Upload(const std::u16string& host, const std::u16string& remoteDirectory,
                          const std::u16string& localBaseDirectory,
                          const std::vector<std::u16string>& files) {
  {
    std::lock_guard guard(lock_);
    cancelRequested_ = false;
  }
  unverifiedFiles_ = 0;
  currentFile_.clear();
  try {
    Run(host, remoteDirectory, localBaseDirectory, files);
  } catch (const std::exception& e) {
    // A cancel ends waits with an error of their own; the user asked for the end, not for a box.
    if (!CancelRequested()) throw;
    // Upload now returns normally, so its caller cannot tell a cancelled job from a complete one
    // and must remember the cancel itself.
    BOOST_LOG_TRIVIAL(info) << "ftppush: upload cancelled (" << e.what() << ")";
  }
}

void CFtpUploader::Run(const std::u16string& host, const std::u16string& remoteDirectory,
                       const std::u16string& localBaseDirectory, const std::vector<std::u16string>& files) {
  for (const std::u16string* credential : {&user_, &password_}) {
    // The explicit length 3 keeps the null character in the set; built from the pointer alone, the
    // view would stop there and hold only CR and LF.
    if (credential->find_first_of(std::u16string_view(u"\r\n\0", 3)) != std::u16string::npos)
      ThrowTranslated(u"IDS_FTP_UPLOADER_ERR_LINE_BREAK_IN_LOGIN", {});
  }
  const Transport::Login login{host, port_, user_, password_};
  if (secure_) {
    RunOver([&](Transport::Events events) { return ConnectFtps(login, std::move(events)); }, remoteDirectory,
            localBaseDirectory, files);
    return;
  }
  // An open failure in passive mode restarts the whole job, not just that file: if files 1 and 2
  // are stored and file 3 cannot be opened, the active run repeats the checks, raises
  // uploadStarted again and sends 1, 2 and 3. Any other exception leaves at once.
  for (const bool passive : {true, false}) {
    try {
      RunOver([&](Transport::Events events) { return ConnectFtp(login, passive, std::move(events)); },
              remoteDirectory, localBaseDirectory, files);
      uploadFinished();
      return;
    } catch (const netmanager::NetworkExceptionOpenFile& e) {
      if (!passive) throw;
      BOOST_LOG_TRIVIAL(info) << "ftppush: a remote file cannot be opened in passive mode (" << e.what()
                              << "); the job starts again in active mode";
    }
  }
}

void CFtpUploader::RunOver(const std::function<std::unique_ptr<Transport>(Transport::Events)>& connect,
                           const std::u16string& remoteDirectory, const std::u16string& localBaseDirectory,
                           const std::vector<std::u16string>& files) {
  // Comes before the connect call, so a job with a bad path is refused without logging in for this
  // run.
  const std::vector<std::u16string> remotePaths = StartUpload(remoteDirectory, localBaseDirectory, files);
  // The progress callback holds a reference to this variable, so it is declared before the
  // transport and outlives it. The loop updates it before each Store, so progress is paired with
  // the right size.
  std::uint64_t fileSize = 0;
  const std::unique_ptr<Transport> transport =
      connect({[this] { return CancelRequested(); }, [&](std::uint64_t received) { fileProgress(received, fileSize); }});
  // With an empty file list the loop does nothing and the run amounts to a login, which is how a
  // connection test works.
  for (unsigned index = 1; index <= files.size(); ++index) {
    std::optional<CLocalFile> started = StartFile(index, files[index - 1]);
    if (!started) break;
    fileSize = started->Size();
    const std::uint64_t sent = transport->Store(*started, remotePaths[index - 1]);
    // A cancelled Store may return a partial count, so the size checks are skipped; fileFinished
    // still pairs with the fileStarted already raised.
    if (CancelRequested()) {
      fileFinished(index);
      break;
    }
    // Nothing lost silently: the server must hold every byte.
    FinishFile(index, *started, sent, transport->StoredSize(remotePaths[index - 1]));
  }
}

void CFtpUploader::Cancel() {
  std::lock_guard guard(lock_);
  cancelRequested_ = true;
}

bool CFtpUploader::CancelRequested() {
  std::lock_guard guard(lock_);
  return cancelRequested_;
}

std::vector<std::u16string> CFtpUploader::StartUpload(const std::u16string& remoteDirectory,
                                                      const std::u16string& localBaseDirectory,
                                                      const std::vector<std::u16string>& files) {
  std::vector<std::u16string> remotePaths;
  // Remote path to the local file that claimed it first; the pointers refer into `files`, which
  // outlives the map. Keys compare exactly, so names differing only in case count as different.
  std::map<std::u16string, const std::u16string*> owners;
  for (const auto& file : files) {
    // "a/../b" is where the server puts it: "b".
    const std::optional<std::u16string> relative = ResolveDots(RelativePath(file, localBaseDirectory));
    if (!relative) {
      ThrowTranslated(u"IDS_FTP_UPLOADER_ERR_OUTSIDE_REMOTE_FOLDER",
                      {{u"{FILE}", file}, {u"{REMOTE_PATH}", RemotePath(remoteDirectory, file, localBaseDirectory)}});
    }
    const std::u16string remote = RemotePath(remoteDirectory, *relative, {});
    if (Unsendable(remote, secure_)) ThrowTranslated(u"IDS_FTP_UPLOADER_ERR_UNSENDABLE_NAME", {{u"{FILE}", file}});
    const auto [owner, added] = owners.emplace(remote, &file);
    // emplace leaves an existing entry alone, so `owner` is the earlier file. With "a/../b"
    // followed by "b", both resolve to "b" and the message names the first as {FILE} and the
    // second as {OTHER_FILE}.
    if (!added) {
      ThrowTranslated(u"IDS_FTP_UPLOADER_ERR_SAME_REMOTE_PATH",
                      {{u"{FILE}", *owner->second}, {u"{OTHER_FILE}", file}, {u"{REMOTE_PATH}", remote}});
    }
    remotePaths.push_back(remote);
  }
  std::uint64_t total = 0;
  for (const auto& file : files) total += CLocalFile(file).Size();
  uploadStarted(static_cast<unsigned>(files.size()), total);
  return remotePaths;
}

std::optional<CLocalFile> CFtpUploader::StartFile(unsigned index, const std::u16string& path) {
  if (CancelRequested()) return std::nullopt;
  CLocalFile local(path);
  // Set only once the file object exists, so a failure to construct it leaves currentFile_ empty,
  // and before fileStarted, so slots already see it.
  currentFile_ = path;
  fileStarted(index, path, local.Size());
  return local;
}

void CFtpUploader::FinishFile(unsigned index, const CLocalFile& local, std::uint64_t sent,
                              std::optional<std::uint64_t> stored) {
  const std::u16string name = FileName(currentFile_);
  // Checked before the server's figure: if a file had 1000 bytes at open and 1200 were sent
  // because it grew, the job fails even when the server holds all 1200.
  if (sent != local.Size()) {
    BOOST_LOG_TRIVIAL(error) << "ftppush: " << sent << " bytes of " << platform::Utf16ToUtf8(currentFile_)
                             << " were sent, but it had " << local.Size() << " when the upload began";
    ThrowTranslated(u"IDS_FTP_UPLOADER_ERR_SOURCE_FILE_CHANGED", {{u"{FILE}", name}});
  }
  if (!stored) {
    BOOST_LOG_TRIVIAL(warning) << "ftppush: the server cannot report sizes; " << platform::Utf16ToUtf8(currentFile_)
                               << " is not verified";
    // A missing size is not an error: the file still counts as finished, and the job goes on.
    ++unverifiedFiles_;
  } else if (*stored != sent) {
    BOOST_LOG_TRIVIAL(error) << "ftppush: the server holds " << *stored << " of " << sent << " bytes of "
                             << platform::Utf16ToUtf8(currentFile_);
    ThrowTranslated(u"IDS_FTP_UPLOADER_ERR_INCOMPLETE_FILE", {{u"{FILE}", name}});
  }
  currentFile_.clear();
  fileFinished(index);
}

}  // namespace ftppush
