#include "ftppush/upload/owner_window.h"

#include <memory>

#include <QMessageBox>
#include <QString>
#include <QWidget>
#include <QWindow>

#include "platform/gui/window_owner.h"

namespace ftppush {
namespace {

// Texts from the Windows-shaped tables end lines with "\r\n"; a caption has one line.
QString BoxText(const std::u16string& text) {
  return QString::fromStdU16String(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

}  // namespace

void ShowOwnedMessageBox(OwnerWindow owner, const std::u16string& text, const std::u16string& caption,
                         BoxIcon icon) {
  QMessageBox box(icon == BoxIcon::kError ? QMessageBox::Critical : QMessageBox::NoIcon,
                  BoxText(caption).trimmed(), BoxText(text), QMessageBox::Ok);
  const std::unique_ptr<QWindow> host = platform::gui::PlaceOverOwner(box, static_cast<WId>(owner));
  box.exec();
  // The host's wrapper goes first: the box still refers to it.
  if (host && box.windowHandle()) box.windowHandle()->setTransientParent(nullptr);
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
