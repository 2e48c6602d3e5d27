/*
 * Reads and writes the text of Qt widgets and lists a window's descendants, the operations
 * TranslateWindowTree is built on. WindowText and SetWindowText test the widget types in the same
 * order, so text read from a widget is written back to the same property.
 */
#include "libi18nlite/auto_translate_dialog.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QString>

namespace libi18nlite {

std::u16string WindowText(const QWidget* window) {
  // Tested first, so a label or button shown as a window of its own uses its title.
  if (window->isWindow()) return window->windowTitle().toStdU16String();
  if (const auto* label = qobject_cast<const QLabel*>(window)) return label->text().toStdU16String();
  if (const auto* button = qobject_cast<const QAbstractButton*>(window))
    return button->text().toStdU16String();
  if (const auto* group = qobject_cast<const QGroupBox*>(window)) return group->title().toStdU16String();
  return {};
}

void SetWindowText(QWidget* window, const std::u16string& text) {
  const QString value = QString::fromStdU16String(text);
  if (window->isWindow()) {
    window->setWindowTitle(value);
  } else if (auto* label = qobject_cast<QLabel*>(window)) {
    label->setText(value);
  } else if (auto* button = qobject_cast<QAbstractButton*>(window)) {
    button->setText(value);
  } else if (auto* group = qobject_cast<QGroupBox*>(window)) {
    group->setTitle(value);
  }
}

QWidgetList ChildWindows(const QWidget* window) {
  QWidgetList result;
  for (QObject* object : window->children()) {
    auto* child = qobject_cast<QWidget*>(object);
    // Skipping the window here also leaves out everything below it.
    if (!child || child->isWindow()) continue;  // an owned dialog is not a child window
    result.push_back(child);
    result.append(ChildWindows(child));
  }
  return result;
}

}  // namespace libi18nlite
