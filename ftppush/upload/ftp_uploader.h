#pragma once
// The transfer engine of one upload job: logs in, sends the files and reports through five signals.
//
// Threads: Configure runs on the UI thread before the worker starts; Upload runs on the worker and
// raises every signal there (slots run on the worker). Cancel may be called from any thread at any
// time; the flag it sets is the only state shared while Upload runs.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <initializer_list>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ftppush/upload/local_file.h"
#include "ftppush/upload/transport.h"
#include "signals/signal.h"

namespace ftppush {

class CFtpUploader {
 public:
  void Configure(std::u16string user, std::u16string password, std::uint16_t port, bool secure);

  // Runs the job on the calling thread. Plain FTP: passive first, and once more from the start in
  // active mode when a remote file cannot be opened in passive mode. FTPS: libcurl, passive only.
  // Throws netmanager::NetworkException, curl::curl_easy_exception and cpsutils::error. A cancel
  // ends any wait within a second; the job then ends without an error.
  //
  // Before anything is sent, the job is refused (cpsutils::error naming the file) when a file's
  // remote path climbs above the remote directory, holds a character the connection cannot carry,
  // or is the remote path of another file of the job; or when the user name or password holds a
  // line break. After each file the server must report holding exactly the bytes sent, which must
  // be the file's size when it was opened; a server without SIZE is counted in UnverifiedFiles.
  void Upload(const std::u16string& host, const std::u16string& remoteDirectory,
              const std::u16string& localBaseDirectory, const std::vector<std::u16string>& files);

  // Any thread: the running Upload stops at its next check.
  void Cancel();

  // Files of the last Upload whose size the server could not report. Read once Upload returned.
  unsigned UnverifiedFiles() const { return unverifiedFiles_; }
  // The local path of the file in transfer, empty between files. Worker thread only: where an
  // exception from Upload was caught.
  const std::u16string& CurrentFile() const { return currentFile_; }

  // (fileCount, totalBytes), once per transport run after the totals pass.
  signals::signal<void(unsigned, std::uint64_t)> uploadStarted;
  // (index from 1, localPath, size).
  signals::signal<void(unsigned, std::u16string, std::uint64_t)> fileStarted;
  // (bytesSent, fileSize) of the current file.
  signals::signal<void(std::uint64_t, std::uint64_t)> fileProgress;
  // (index), as the matching fileStarted.
  signals::signal<void(unsigned)> fileFinished;
  // After the file loop of a plain FTP run, a cancelled one too.
  signals::signal<void()> uploadFinished;

 private:
  bool CancelRequested();
  void Run(const std::u16string& host, const std::u16string& remoteDirectory,
           const std::u16string& localBaseDirectory, const std::vector<std::u16string>& files);
  // Checks every file's remote path (see Upload) and returns them; then totals every file's size
  // and raises uploadStarted.
  std::vector<std::u16string> StartUpload(const std::u16string& remoteDirectory,
                                          const std::u16string& localBaseDirectory,
                                          const std::vector<std::u16string>& files);
  // The per-file start: nothing when a cancel was asked for, else the opened file, after
  // fileStarted.
  std::optional<CLocalFile> StartFile(unsigned index, const std::u16string& path);
  // After a file: `sent` must be its size at open, and the server must hold as much (`stored`;
  // nullopt: the server cannot tell). Raises fileFinished.
  void FinishFile(unsigned index, const CLocalFile& local, std::uint64_t sent, std::optional<std::uint64_t> stored);
  // One run of the job over a transport it connects: the checks and totals, then each file.
  void RunOver(const std::function<std::unique_ptr<Transport>(Transport::Events)>& connect,
               const std::u16string& remoteDirectory, const std::u16string& localBaseDirectory,
               const std::vector<std::u16string>& files);

  std::u16string user_;
  std::u16string password_;
  std::uint16_t port_ = 21;
  bool secure_ = false;

  std::mutex lock_;
  bool cancelRequested_ = false;  // guarded by lock_
  std::u16string currentFile_;         // worker only
  unsigned unverifiedFiles_ = 0;       // worker while Upload runs
};

// cpsutils::error with the translation of `key`, each placeholder replaced by its value.
[[noreturn]] void ThrowTranslated(std::u16string_view key,
                                  std::initializer_list<std::pair<std::u16string_view, std::u16string_view>> values,
                                  std::source_location where = std::source_location::current());

}  // namespace ftppush
