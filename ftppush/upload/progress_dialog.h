#pragma once
// The modal progress window of the upload modes: the current file's name, a bar for the file, a bar
// and a files counter for the job, and Cancel. It starts the job when first shown, polls it on a 32 ms
// timer of its own and ends with 1 when the job ran to its end, 2 when it was cancelled or failed.
//
// Controls keep their numeric ids as object names: 265 file name, 219 file bar, 266 files counter,
// 284 total bar, 2 Cancel. Both bars run 0 to 1000 (per mille).
//
// Threads: the GUI thread only.

#include <cstdint>
#include <string>

#include <QDialog>

#include "ftppush/upload/ftp_uploader_wrapper.h"
#include "libi18nlite/auto_translate_dialog.h"

class QLabel;
class QProgressBar;

namespace ftppush {

class CProgresDlg
    : public corvane_commons::CContainingAutoTranslateDlgImpl<CProgresDlg, QDialog,
                                                              libi18nlite::CDefaultTranslator>,
      public CFtpUploaderWrapper {
 public:
  // `settings` must outlive the dialog.
  explicit CProgresDlg(CSettings* settings, QWidget* parent = nullptr);

  void OnUploadStarted(unsigned fileCount, std::uint64_t totalBytes) override;
  void OnFileStarted(unsigned index, const std::u16string& path, std::uint64_t size) override;
  void OnFileProgress(std::uint64_t bytesSent, std::uint64_t fileSize) override;
  void OnFileFinished(unsigned index) override;

  // The bar position for `done` of `total` bytes: per mille, truncated; a total of 0 counts as 1.
  static int PerMille(std::uint64_t done, std::uint64_t total);

 protected:
  void OnInitDialog() override;
  void showEvent(QShowEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  // Cancel, Esc and the close box: the job is asked to stop; the dialog stays until it has.
  void reject() override;

 private:
  void SetFilesCounter(unsigned done);

  QProgressBar* totalBar_ = nullptr;
  QProgressBar* currentBar_ = nullptr;
  QLabel* fileName_ = nullptr;
  QLabel* filesCounter_ = nullptr;
  unsigned fileCount_ = 0;
  std::uint64_t completedBytes_ = 0;
  std::uint64_t currentBytes_ = 0;
  std::uint64_t totalBytes_ = 1;
  bool started_ = false;
};

}  // namespace ftppush
