/*
 * Lays out a fixed-size progress window, starts the job on its first show and turns the job's
 * callbacks into bar positions and a files counter. Timer events drive the polling, and the dialog
 * closes only when a poll reports the end. The bytes of the running file are held apart from the
 * completed sum and join it when the file finishes, so the total bar carries on from file to file.
 */
#include "ftppush/upload/progress_dialog.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QTimerEvent>

#include "ftppush/upload/local_file.h"
#include "libi18nlite/translation.h"

namespace ftppush {
namespace {

// Dialog units to pixels for the dialog's font: 4 per average character width across, 8 per line
// height down.
class DialogUnits {
 public:
  explicit DialogUnits(const QFont& font) : metrics_(font) {}
  QRect Rect(int x, int y, int width, int height) const {
    return QRect(X(x), Y(y), X(width), Y(height));
  }
  // Multiplies before dividing, so only the final result is truncated: with an average width of 7
  // pixels, 251 units give 1757 / 4 = 439.
  int X(int units) const { return units * metrics_.averageCharWidth() / 4; }
  int Y(int units) const { return units * metrics_.height() / 8; }

 private:
  QFontMetrics metrics_;
};

QLabel* AddLabel(QWidget* parent, const char* id, const QString& text, QRect rect) {
  auto* label = new QLabel(text, parent);
  if (id) label->setObjectName(QString::fromLatin1(id));
  // Plain text shows a file name that looks like markup literally instead of rendering it.
  label->setTextFormat(Qt::PlainText);
  label->setGeometry(rect);
  return label;
}

QProgressBar* AddBar(QWidget* parent, const char* id, QRect rect) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(QString::fromLatin1(id));
  bar->setTextVisible(false);
  bar->setRange(0, 1000);
  bar->setValue(0);
  bar->setGeometry(rect);
  return bar;
}

}  // namespace

CProgresDlg::CProgresDlg(CSettings* settings, QWidget* parent)
    : CContainingAutoTranslateDlgImpl(parent), CFtpUploaderWrapper(settings) {
  setObjectName(QStringLiteral("129"));
  setWindowTitle(QStringLiteral("Uploading Files to FTP server"));
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  const DialogUnits units(font());
  AddLabel(this, nullptr, QStringLiteral("Current file:"), units.Rect(5, 4, 59, 8));
  fileName_ = AddLabel(this, "265", QString(), units.Rect(70, 4, 175, 8));
  currentBar_ = AddBar(this, "219", units.Rect(5, 20, 241, 12));
  AddLabel(this, nullptr, QStringLiteral("Total:"), units.Rect(5, 36, 27, 8));
  filesCounter_ = AddLabel(this, "266", QString(), units.Rect(42, 36, 181, 8));
  totalBar_ = AddBar(this, "284", units.Rect(5, 48, 241, 12));
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("2"));
  cancel->setGeometry(units.Rect(192, 66, 54, 14));
  cancel->setDefault(true);
  connect(cancel, &QPushButton::clicked, this, &CProgresDlg::reject);
  setFixedSize(units.X(251), units.Y(85));
}

void CProgresDlg::OnInitDialog() {
  QIcon icon;  // the large and the small size
  icon.addFile(QStringLiteral(":/ftppush/icons/upload-32.png"));
  icon.addFile(QStringLiteral(":/ftppush/icons/upload-16.png"));
  setWindowIcon(icon);
  const QRect area = (screen() ? screen() : QApplication::primaryScreen())->availableGeometry();
  // Subtracting the window's own middle gives its top left corner: a 440 x 170 window in a 1920 x
  // 1080 area at the origin goes to (959 - 219, 539 - 84) = (740, 455).
  move(area.center() - rect().center());
  raise();
  activateWindow();
}

void CProgresDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A dialog that is hidden and shown again gets another show event; the flag keeps that from
  // starting the job twice.
  if (started_) return;
  started_ = true;
  InitUploader(static_cast<OwnerWindow>(winId()), nullptr);
}

void CProgresDlg::timerEvent(QTimerEvent* event) {
  (void)event;
  // done() ends exec(), and its argument becomes the value RunUpload returns.
  if (Poll()) done(IsCancelled() ? 2 : 1);
}

void CProgresDlg::reject() { Cancel(); }

int CProgresDlg::PerMille(std::uint64_t done, std::uint64_t total) {
  // 1 of 3 bytes gives 1000 / 3 = 333. The product is 64-bit and would wrap for `done` above about
  // 1.8e16 bytes.
  return static_cast<int>(done * 1000 / (total == 0 ? 1 : total));
}

void CProgresDlg::OnUploadStarted(unsigned fileCount, std::uint64_t totalBytes) {
  completedBytes_ = 0;
  fileCount_ = fileCount;
  totalBytes_ = totalBytes == 0 ? 1 : totalBytes;
  SetFilesCounter(0);
  totalBar_->setRange(0, 1000);
  totalBar_->setValue(0);
}

void CProgresDlg::OnFileStarted(unsigned, const std::u16string& path, std::uint64_t) {
  fileName_->setText(QString::fromStdU16String(FileName(path)));
  currentBar_->setRange(0, 1000);
  currentBar_->setValue(0);
}

void CProgresDlg::OnFileProgress(std::uint64_t bytesSent, std::uint64_t fileSize) {
  currentBar_->setValue(PerMille(bytesSent, fileSize));
  currentBytes_ = bytesSent;
  // With 300 bytes completed, 50 sent of this file and 1000 in the job, the total bar stands at
  // 350.
  totalBar_->setValue(PerMille(completedBytes_ + bytesSent, totalBytes_));
}

void CProgresDlg::OnFileFinished(unsigned index) {
  SetFilesCounter(index);
  // Adds the last reported progress, not the file's size. The reset afterwards means a following
  // file without any progress report adds 0 instead of these bytes again.
  completedBytes_ += currentBytes_;
  currentBytes_ = 0;
}

void CProgresDlg::SetFilesCounter(unsigned done) {
  const QString space = QStringLiteral(" ");
  filesCounter_->setText(QString::number(done) + space +
                         QString::fromStdU16String(libi18nlite::Translate(u"IDS_FTP_UPLOADER_OF")) + space +
                         QString::number(fileCount_) + space +
                         QString::fromStdU16String(libi18nlite::Translate(u"IDS_FTP_UPLOADER_FILES")));
}

}  // namespace ftppush
