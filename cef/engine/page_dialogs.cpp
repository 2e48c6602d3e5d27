// A page's alert, confirm and prompt. The engine asks for each synchronously, on its thread, and
// runs none of its own tasks until the answer: a dialog waiting there for the user would hold every
// browser of the engine, and the host's calls with them. So an alert is shown without waiting (one
// at a time per browser: the page's further alerts meanwhile are dropped) and the page's script
// goes on at once; a confirm or prompt, which needs the answer, is answered as cancelled. The
// browser's next navigation, its next top document (an alert the old one raised meanwhile) or its
// close takes the alert down, as a browser does. TID_UI only.
#include <QMessageBox>

#include <boost/log/trivial.hpp>

#include "cef/engine/browser_impl.h"
#include "cef/engine/cef_helpers.h"

namespace cefengine {

bool BrowserImpl::RunPageDialog(PageDialog type, const QUrl& origin, const QString& message) {
  CEF_REQUIRE_UI_THREAD();
  if (closed_) return false;
  if (type != PageDialog::Alert) {
    if (!dialogRefusalLogged_) {
      BOOST_LOG_TRIVIAL(info) << "engine: a page's " << (type == PageDialog::Confirm ? "confirm" : "prompt")
                              << " dialog is answered as cancelled; the engine cannot wait for the user";
      dialogRefusalLogged_ = true;
    }
    return false;
  }
  if (pageDialog_) return true;  // one at a time
  auto* box = new QMessageBox();
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);  // the page's text is shown, never read as markup
  box->setText(message);
  box->setStandardButtons(QMessageBox::Ok);
  box->setModal(false);  // a message box is application-modal by default, which would hold the other browsers
  box->setWindowTitle(origin.toDisplayString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment));
  box->adjustSize();
  if (view_) {
    const QRect over(view_->mapToGlobal(QPoint(0, 0)), view_->size());
    box->move(over.center() - box->rect().center());
  }
  pageDialog_ = box;
  box->show();
  return true;
}

void BrowserImpl::DismissPageDialog() {
  CEF_REQUIRE_UI_THREAD();
  // Let go at once: the box is deleted later, and the next document's alert must not find it.
  if (QDialog* box = pageDialog_.data()) {
    pageDialog_ = nullptr;
    box->close();
  }
}

}  // namespace cefengine
