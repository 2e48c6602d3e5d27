#include "ftppush/upload/owner_window.h"

#include <memory>

#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <QWindow>

namespace ftppush {
namespace {

// Texts from the Windows-shaped tables end lines with "\r\n"; a caption has one line.
QString BoxText(const std::u16string& text) {
  return QString::fromStdU16String(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

void ShowOwnedMessageBox(OwnerWindow owner, const std::u16string& text, const std::u16string& caption,
                         BoxIcon icon) {
  QWidget* const ours = owner ? QWidget::find(static_cast<WId>(owner)) : nullptr;
  // Outlives the box, which refers to it as its transient parent.
  std::unique_ptr<QWindow> host;
  if (owner && !ours) host.reset(QWindow::fromWinId(static_cast<WId>(owner)));
  QMessageBox box(icon == BoxIcon::kError ? QMessageBox::Critical : QMessageBox::NoIcon,
                  BoxText(caption).trimmed(), BoxText(text), QMessageBox::Ok, ours);
  if (host) {
    box.winId();  // makes the native window, so it can be made transient
    if (box.windowHandle()) box.windowHandle()->setTransientParent(host.get());
  }
  box.exec();
}

int SetWindowTimer(OwnerWindow owner, int milliseconds) {
  QWidget* const widget = owner ? QWidget::find(static_cast<WId>(owner)) : nullptr;
  return widget ? widget->startTimer(milliseconds) : 0;
}

void KillWindowTimer(OwnerWindow owner, int timerId) {
  if (QWidget* const widget = owner ? QWidget::find(static_cast<WId>(owner)) : nullptr)
    widget->killTimer(timerId);
}

}  // namespace ftppush
