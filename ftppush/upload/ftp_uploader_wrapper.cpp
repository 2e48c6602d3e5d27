/*
 * Bridges the upload worker and the UI thread. The constructor connects the engine's signals to
 * slots that queue calls, and InitUploader starts the worker and a timer whose ticks lead to Poll.
 * Poll drains the queue on the UI thread, and once the worker has ended it stops the timer and
 * shows the result. Exceptions from the engine are queued in the same way, so an error box comes
 * after the progress raised before it. Errors go through ShowError, which marks the job cancelled
 * and thereby suppresses the success box.
 */
#include "ftppush/upload/ftp_uploader_wrapper.h"

#include <chrono>
#include <exception>
#include <utility>

#include <boost/log/trivial.hpp>

#include "ftppush/curl/curl_easy.h"
#include "ftppush/netmanager/network_exception.h"
#include "ftppush/upload/local_file.h"
#include "lib/cpsutils/error.h"
#include "libi18nlite/placeholder.h"
#include "libi18nlite/translation.h"
#include "platform/text_conversion.h"

namespace ftppush {
namespace {

constexpr UINT kPollMilliseconds = 32;

// The last libcurl error text, translated when the table has it, and libcurl's own account of
// this failure (which certificate check failed, ...) on the next line.
std::u16string CurlMessage(const curl::curl_easy_exception& error) {
  // Without a recorded libcurl error there is no text to look up, so the generic message is used
  // and the exception's detail is left out.
  const auto last = curl::LastCurlError();
  if (!last) return libi18nlite::Translate(u"UPLOADER_FTP_UNKNOWN_ERROR");
  std::u16string message = libi18nlite::Translate(platform::Utf8ToUtf16(last->first));
  if (!error.detail().empty()) message += u"\n" + platform::Utf8ToUtf16(error.detail());
  return message;
}

}  // namespace

CFtpUploaderWrapper::CFtpUploaderWrapper(CSettings* settings) : settings_(settings) {
  // Worker side: copy the arguments and queue the call, nothing else.
  connections_[0] = uploader_.uploadStarted.Connect([this](unsigned count, std::uint64_t total) {
    Queue([this, count, total] { OnUploadStarted(count, total); });
  });
  connections_[1] = uploader_.fileStarted.Connect(
      [this](unsigned index, const std::u16string& path, std::uint64_t size) {
        // Capturing `path` copies the string; the reference itself need not outlive the signal
        // call, while the queued call runs later on another thread.
        Queue([this, index, path, size] { OnFileStarted(index, path, size); });
      });
  connections_[2] = uploader_.fileProgress.Connect([this](std::uint64_t sent, std::uint64_t size) {
    Queue([this, sent, size] { OnFileProgress(sent, size); });
  });
  connections_[3] = uploader_.fileFinished.Connect(
      [this](unsigned index) { Queue([this, index] { OnFileFinished(index); }); });
  connections_[4] = uploader_.uploadFinished.Connect([this] { Queue([this] { OnUploadFinished(); }); });
}

CFtpUploaderWrapper::~CFtpUploaderWrapper() {
  // The wait comes first because a running worker uses uploader_ and can still add to the queue.
  // It does not request a cancel, so unless Cancel was called earlier it lasts as long as the
  // upload does.
  if (worker_.valid()) worker_.wait();
  std::lock_guard guard(queueLock_);
  queue_.clear();
}

void CFtpUploaderWrapper::OnUploadStarted(unsigned, std::uint64_t) {}
void CFtpUploaderWrapper::OnFileStarted(unsigned, const std::u16string&, std::uint64_t) {}
void CFtpUploaderWrapper::OnFileProgress(std::uint64_t, std::uint64_t) {}
void CFtpUploaderWrapper::OnFileFinished(unsigned) {}
void CFtpUploaderWrapper::OnUploadFinished() {}

void CFtpUploaderWrapper::OnNetworkError(const netmanager::NetworkException& error) {
  // A test puts both texts in one message. Otherwise the server's response, when there is one, is
  // the body and the error text the caption; without a response the error text becomes the body.
  if (IsTest()) {
    ShowError(libi18nlite::ReplacePlaceholder(libi18nlite::Translate(u"IDC_FTP_TEST_FAILED"),
                                              u"{ERROR_DESC}", error.ErrorText() + error.ResponseText()),
              libi18nlite::Translate(u"IDC_FTP_TEST_FAILED_CAPTION"));
  } else if (!error.ResponseText().empty()) {
    ShowError(InFailedFile(error.ResponseText()), error.ErrorText());
  } else {
    ShowError(InFailedFile(error.ErrorText()), {});
  }
}

void CFtpUploaderWrapper::OnCurlError(const curl::curl_easy_exception& error) {
  if (IsTest()) {
    ShowError(libi18nlite::ReplacePlaceholder(libi18nlite::Translate(u"IDC_FTP_TEST_FAILED"), u"{ERROR_DESC}",
                                              CurlMessage(error) + u"\n"),
              libi18nlite::Translate(u"IDC_FTP_TEST_FAILED_CAPTION"));
  } else {
    ShowError(InFailedFile(CurlMessage(error)), {});
  }
}

void CFtpUploaderWrapper::OnError(const cpsutils::error& error) { ShowError(error.message(), {}); }

void CFtpUploaderWrapper::OnUnknownError() {
  ShowError(libi18nlite::Translate(u"UPLOADER_FTP_UNKNOWN_ERROR"), {});
}

UINT_PTR CFtpUploaderWrapper::InitUploader(OwnerWindow owner, TIMERPROC timerProc) {
  DCHECK_CALLED_ON_VALID_THREAD(uiThread_);
  owner_ = owner;
  // Must precede the worker's start, because the engine reads these fields without a lock. The
  // lambda below likewise captures copies of the other settings, so the worker does not touch
  // settings_.
  uploader_.Configure(settings_->user, settings_->password, settings_->port, settings_->secure);
  const char* const failed = IsTest() ? "ftppush: the connection test failed" : "ftppush: upload failed";
  // The explicit async policy guarantees a thread of its own. A deferred task would never report
  // ready to the zero-second wait in Poll, and the job would never end.
  worker_ = std::async(std::launch::async, [this, failed, host = settings_->host,
                                            remoteDirectory = settings_->remoteDirectory,
                                            base = settings_->localBaseDirectory, files = settings_->files] {
    try {
      uploader_.Upload(host, remoteDirectory, base, files);
      // Handed over through the queue so that only the UI thread writes the member; Poll drains
      // this call before it chooses the success text.
      Queue([this, unverified = uploader_.UnverifiedFiles()] { unverifiedFiles_ = unverified; });
    } catch (const netmanager::NetworkException& e) {
      BOOST_LOG_TRIVIAL(error) << failed << ": " << e.what();
      // The exception is captured by value because the caught object is gone by the time the call
      // runs. failedFile_ is set before the handler, since InFailedFile reads it there.
      Queue([this, e, file = uploader_.CurrentFile()] {
        failedFile_ = file;
        OnNetworkError(e);
      });
    } catch (const curl::curl_easy_exception& e) {
      BOOST_LOG_TRIVIAL(error) << failed << ": " << e.what() << " (" << e.operation() << ") "
                               << e.detail();
      Queue([this, e, file = uploader_.CurrentFile()] {
        failedFile_ = file;
        OnCurlError(e);
      });
    } catch (const cpsutils::error& e) {
      BOOST_LOG_TRIVIAL(error) << failed << ": " << e.what();
      Queue([this, e] { OnError(e); });
    } catch (const std::exception& e) {
      BOOST_LOG_TRIVIAL(error) << failed << ": " << e.what();
      Queue([this] { OnUnknownError(); });
    } catch (...) {
      BOOST_LOG_TRIVIAL(error) << failed << " with an exception of unknown type";
      Queue([this] { OnUnknownError(); });
    }
  });
  windowTimer_ = timerProc == nullptr;
  if (timerProc) {
    // The id passed in is not kept; the returned one is stored, and Poll uses it to stop the
    // timer.
    timerId_ = SetTimer(nullptr, 1, kPollMilliseconds, timerProc);
  } else {
    timerId_ = static_cast<UINT_PTR>(SetWindowTimer(owner_, kPollMilliseconds));
  }
  return timerId_;
}

void CFtpUploaderWrapper::Cancel() {
  DCHECK_CALLED_ON_VALID_THREAD(uiThread_);
  uploader_.Cancel();
  cancelled_ = true;
}

bool CFtpUploaderWrapper::Poll() {
  DCHECK_CALLED_ON_VALID_THREAD(uiThread_);
  // An open message box can let timer ticks through, which re-enter Poll from inside a queued call
  // or the result box. Returning false keeps them from running later calls or finishing the job
  // underneath it.
  if (busy_) return false;
  // True before InitUploader, and again after worker_.get() below has released the future, so a
  // late tick cannot show the result twice.
  if (!worker_.valid()) return true;
  try {
    RunQueued();
    if (worker_.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    // The worker may have queued its last calls between the first drain and the readiness check.
    // Once it is ready nothing more can arrive, so this second drain is complete; without it a
    // final error could be lost and success shown instead.
    RunQueued();
    if (windowTimer_)
      KillWindowTimer(owner_, static_cast<int>(timerId_));
    else
      KillTimer(nullptr, timerId_);
    worker_.get();
    // An error has already had its box, and a user who cancelled needs none.
    if (cancelled_) return true;
    if (IsTest()) {
      ShowBox(libi18nlite::Translate(u"IDC_FTP_TEST_SUCCEEDED"),
              libi18nlite::Translate(u"IDC_FTP_TEST_SUCCEEDED_TITLE"), BoxIcon::kNone);
    } else if (unverifiedFiles_ > 0) {
      ShowBox(libi18nlite::Translate(u"IDS_FTP_UPLOADER_SUCCESS_UNVERIFIED"), {}, BoxIcon::kNone);
    } else {
      ShowBox(libi18nlite::Translate(u"IDS_FTP_UPLOADER_SUCCESS"), {}, BoxIcon::kNone);
    }
    return true;
  } catch (const std::exception& e) {
    BOOST_LOG_TRIVIAL(error) << "ftppush: polling the upload failed: " << e.what();
  } catch (...) {
    BOOST_LOG_TRIVIAL(error) << "ftppush: polling the upload failed with an exception of unknown type";
  }
  OnUnknownError();
  return true;
}

void CFtpUploaderWrapper::Queue(std::function<void()> call) {
  std::lock_guard guard(queueLock_);
  queue_.push_back(std::move(call));
}

void CFtpUploaderWrapper::RunQueued() {
  std::deque<std::function<void()>> calls;
  {
    std::lock_guard guard(queueLock_);
    // Swapping the queue out keeps the lock short: handlers run without it, so the worker can go
    // on queueing while an error box is open.
    calls.swap(queue_);
  }
  for (auto& call : calls) call();
}

std::u16string CFtpUploaderWrapper::InFailedFile(const std::u16string& text) const {
  // Empty when the failure happened outside a file, such as during login; the text then stands
  // alone.
  if (failedFile_.empty()) return text;
  return libi18nlite::ReplacePlaceholder(libi18nlite::Translate(u"IDS_FTP_UPLOADER_ERR_IN_FILE"), u"{FILE}",
                                         FileName(failedFile_)) +
         u"\n" + text;
}

void CFtpUploaderWrapper::ShowError(const std::u16string& text, const std::u16string& caption) {
  DCHECK_CALLED_ON_VALID_THREAD(uiThread_);
  // Comes before the box, which may stay open for long: the engine is told to stop meanwhile, and
  // cancelled_ is already set when Poll decides on a success message.
  Cancel();
  ShowBox(text, caption, BoxIcon::kError);
}

void CFtpUploaderWrapper::ShowBox(const std::u16string& text, const std::u16string& caption,
                                  BoxIcon icon) {
  busy_ = true;
  ShowOwnedMessageBox(owner_, text, caption, icon);
  busy_ = false;
}

}  // namespace ftppush
