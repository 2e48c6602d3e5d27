/*
 * Converts the UTF-16 text to a QString and blocks in the box's own event loop.
 */
#include "ftppush/message_box.h"

#include <QMessageBox>
#include <QString>

namespace ftppush {

void ShowErrorBox(const std::u16string& text) {
  QMessageBox box(QMessageBox::Critical, QString(), QString::fromStdU16String(text), QMessageBox::Ok);
  box.exec();
}

}  // namespace ftppush
