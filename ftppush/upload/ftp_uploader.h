#pragma once
// The transfer engine of one upload job: logs in, sends the files and reports through five signals.
//
// Threads: Configure runs on the UI thread before the worker starts; Upload runs on the worker and
// raises every signal there (slots run on the worker). Cancel may be called from any thread at any
// time; the flag it sets is the only state shared while Upload runs.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ftppush/upload/local_file.h"
#include "signals/signal.h"

namespace ftppush {

class CFtpUploader {
 public:
  void Configure(std::u16string user, std::u16string password, std::uint16_t port, bool secure);

  // Runs the job on the calling thread. Plain FTP: passive first, and once more from the start in
  // active mode when a remote file cannot be opened in passive mode. FTPS: libcurl, passive only.
  // Throws netmanager::NetworkException, curl::curl_easy_exception and cpsutils::error. A cancel
  // stops before the next file or chunk (FTPS: at once); the job then ends without an error.
  void Upload(const std::u16string& host, const std::u16string& remoteDirectory,
              const std::u16string& localBaseDirectory, const std::vector<std::u16string>& files);

  // Any thread: the running Upload stops at its next check.
  void Cancel();

  // (fileCount, totalBytes), once per transport run after the totals pass.
  signals::signal<void(unsigned, std::uint64_t)> uploadStarted;
  // (index from 1, localPath, size).
  signals::signal<void(unsigned, std::u16string, std::uint64_t)> fileStarted;
  // (bytesSent, fileSize) of the current file.
  signals::signal<void(std::uint64_t, std::uint64_t)> fileProgress;
  // (index), as the matching fileStarted.
  signals::signal<void(unsigned)> fileFinished;
  // After the file loop of the plain FTP transport, a cancelled one too.
  signals::signal<void()> uploadFinished;

 private:
  bool CancelRequested();
  // Totals: every file's size; raises uploadStarted.
  void StartUpload(const std::vector<std::u16string>& files);
  // The per-file start: nothing when a cancel was asked for, else the opened file, after
  // fileStarted.
  std::optional<CLocalFile> StartFile(unsigned index, const std::u16string& path);
  void RunFtp(const std::u16string& host, const std::u16string& remoteDirectory,
              const std::u16string& localBaseDirectory, const std::vector<std::u16string>& files,
              bool passive);
  void RunFtps(const std::u16string& host, const std::u16string& remoteDirectory,
               const std::u16string& localBaseDirectory, const std::vector<std::u16string>& files);
  // libcurl's transfer-info callback: progress of the current file; non-zero aborts on cancel.
  static int TransferInfo(void* engine, std::int64_t downloadTotal, std::int64_t downloaded,
                          std::int64_t uploadTotal, std::int64_t uploaded);

  std::u16string user_;
  std::u16string password_;
  std::uint16_t port_ = 21;
  bool secure_ = false;

  std::mutex lock_;
  bool cancelRequested_ = false;  // guarded by lock_
  std::uint64_t currentFileSize_ = 0;  // worker only
};

}  // namespace ftppush
