// A page's alert, confirm and prompt. The engine asks for each synchronously and the page's script
// waits for the answer, so the dialog is shown without a modal loop of its own: a local loop serves
// the engine's thread meanwhile (other browsers, the host's calls), and the browser's next
// navigation or its close dismisses the dialog, as a browser does. TID_UI only.
#include <QDialog>
#include <QEventLoop>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <memory>

#include "cef/engine/browser_impl.h"
#include "cef/engine/cef_helpers.h"

namespace cefengine {
namespace {

std::unique_ptr<QDialog> MakeDialog(PageDialog type, const QString& message, const QString& defaultText) {
  if (type == PageDialog::Prompt) {
    auto input = std::make_unique<QInputDialog>();
    input->setLabelText(message);
    input->setTextValue(defaultText);
    return input;
  }
  auto box = std::make_unique<QMessageBox>();
  box->setTextFormat(Qt::PlainText);  // the page's text is shown, never read as markup
  box->setText(message);
  box->setStandardButtons(type == PageDialog::Confirm ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok);
  return box;
}

}  // namespace

bool BrowserImpl::RunPageDialog(PageDialog type, const QUrl& origin, const QString& message, const QString& defaultText,
                                QString* result) {
  CEF_REQUIRE_UI_THREAD();
  if (closed_ || pageDialog_) return false;
  const CefRefPtr<BrowserImpl> keepAlive(this);
  std::unique_ptr<QDialog> dialog = MakeDialog(type, message, defaultText);
  if (auto* input = qobject_cast<QInputDialog*>(dialog.get())) {
    // QInputDialog has no text format of its own: its label is found and made plain.
    for (auto* label : input->findChildren<QLabel*>()) label->setTextFormat(Qt::PlainText);
  }
  dialog->setWindowTitle(origin.toDisplayString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment));
  dialog->adjustSize();
  if (view_) {
    const QRect over(view_->mapToGlobal(QPoint(0, 0)), view_->size());
    dialog->move(over.center() - dialog->rect().center());
  }
  QEventLoop loop;
  QObject::connect(dialog.get(), &QDialog::finished, &loop, &QEventLoop::quit);
  pageDialog_ = dialog.get();
  dialog->show();
  loop.exec();
  pageDialog_ = nullptr;
  const bool accepted = dialog->result() == QDialog::Accepted && !closed_;
  if (accepted && result) {
    if (auto* input = qobject_cast<QInputDialog*>(dialog.get())) *result = input->textValue();
  }
  dialog.reset();
  if (closed_) ReleaseWidgets();  // the close waited for the dialog to leave the stack
  return accepted;
}

void BrowserImpl::DismissPageDialog() {
  CEF_REQUIRE_UI_THREAD();
  if (pageDialog_) pageDialog_->reject();
}

}  // namespace cefengine
