#pragma once
// Runs a CFtpUploader on a worker thread for the UI thread: the engine's signals become queued
// calls of the virtual handlers below, which a 32 ms timer runs on the UI thread through Poll; errors
// and the end of the job become message boxes over the owner window.
//
// Threads: everything here runs on the UI thread (checked in debug builds), except the slots
// connected to the engine, which run on the worker and only queue calls.
//
// Lifecycle: constructed -> InitUploader (worker running, timer set) -> Poll sees the worker finish
// (timer killed) -> destroyed. The destructor waits for a worker still running and drops the calls
// still queued without running them.

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>

#include "ftppush/settings.h"
#include "ftppush/upload/ftp_uploader.h"
#include "ftppush/upload/owner_window.h"
#include "platform/message_loop.h"
#include "platform/thread_checker.h"
#include "signals/connection.h"

namespace cpsutils {
class error;
}
namespace curl {
class curl_easy_exception;
}
namespace netmanager {
class NetworkException;
}

namespace ftppush {

class CFtpUploaderWrapper {
 public:
  // `settings` must outlive the wrapper.
  explicit CFtpUploaderWrapper(CSettings* settings);
  CFtpUploaderWrapper(const CFtpUploaderWrapper&) = delete;
  CFtpUploaderWrapper& operator=(const CFtpUploaderWrapper&) = delete;
  virtual ~CFtpUploaderWrapper();

  // Progress, on the UI thread in the order the engine raised it.
  virtual void OnUploadStarted(unsigned fileCount, std::uint64_t totalBytes);
  virtual void OnFileStarted(unsigned index, const std::u16string& path, std::uint64_t size);
  virtual void OnFileProgress(std::uint64_t bytesSent, std::uint64_t fileSize);
  virtual void OnFileFinished(unsigned index);
  virtual void OnUploadFinished();
  // Errors: each cancels the job and shows an error box over the owner.
  virtual void OnNetworkError(const netmanager::NetworkException& error);
  virtual void OnCurlError(const curl::curl_easy_exception& error);
  virtual void OnError(const cpsutils::error& error);
  virtual void OnUnknownError();

  // Starts the worker and the 32 ms poll timer: a thread timer of the platform message loop that
  // calls `timerProc`, or, without one, a timer on the owner window (a widget of ours, which then
  // gets timer events and calls Poll). Returns the timer id. `owner` also owns every message box.
  UINT_PTR InitUploader(OwnerWindow owner, TIMERPROC timerProc);
  // Asks the engine to stop and marks the job cancelled; does not wait.
  void Cancel();
  // Runs the queued calls; true once the job is over (the worker finished, the result or error
  // shown). A tick that arrives while one of our boxes is open does nothing.
  bool Poll();
  // Cancelled by the user or by an error.
  bool IsCancelled() const { return cancelled_; }

 private:
  void Queue(std::function<void()> call);
  void RunQueued();
  // `text` after a line naming the file in transfer when the job failed, if there was one.
  std::u16string InFailedFile(const std::u16string& text) const;
  // Cancels the job and shows an error box.
  void ShowError(const std::u16string& text, const std::u16string& caption);
  void ShowBox(const std::u16string& text, const std::u16string& caption, BoxIcon icon);
  bool IsTest() const { return settings_->files.empty(); }

  CFtpUploader uploader_;
  signals::scoped_connection connections_[5];
  std::future<void> worker_;
  std::mutex queueLock_;
  std::deque<std::function<void()>> queue_;  // guarded by queueLock_
  OwnerWindow owner_ = 0;
  CSettings* const settings_;
  bool cancelled_ = false;
  UINT_PTR timerId_ = 0;
  bool windowTimer_ = false;
  bool busy_ = false;
  // From the worker's last queued call: the file whose upload failed, and how many files the
  // server could not confirm.
  std::u16string failedFile_;
  unsigned unverifiedFiles_ = 0;
  platform::ThreadChecker uiThread_;
};

}  // namespace ftppush
