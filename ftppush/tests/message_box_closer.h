#pragma once
// Closes every message box that opens while it lives, keeping what each showed. Tests on the GUI
// thread, with the QApplication made.

#include <string>
#include <vector>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

namespace ftppush {

class MessageBoxCloser {
 public:
  struct Box {
    std::string title;
    std::string text;
    QMessageBox::Icon icon;
  };

  MessageBoxCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        boxes.push_back({box->windowTitle().toStdString(), box->text().toStdString(), box->icon()});
        texts.push_back(box->text().toStdString());
        box->accept();
      }
    });
    timer_.start(10);
  }
  std::vector<Box> boxes;
  std::vector<std::string> texts;

 private:
  QTimer timer_;
};

}  // namespace ftppush
