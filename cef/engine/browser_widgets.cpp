/*
 * Passes page requests, script dialogs and view input on to the browser while the back pointer is
 * set. After Detach that pointer is null: navigations, confirmations and prompts are answered with
 * false, and the other page calls do nothing. The view watches its focus proxy through an event
 * filter, which event installs and eventFilter serves.
 */
#include "cef/engine/browser_widgets.h"

#include <QKeyEvent>

#include "cef/engine/browser_impl.h"

namespace cefengine {

bool Page::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) {
  return browser_ && browser_->AcceptNavigation(url, type, isMainFrame);
}

void Page::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                    const QString& source) {
  if (browser_) browser_->Console(level, message, line, source);
}

void Page::javaScriptAlert(const QUrl& origin, const QString& message) {
  if (browser_) browser_->RunPageDialog(PageDialog::Alert, origin, message);
}

bool Page::javaScriptConfirm(const QUrl& origin, const QString& message) {
  return browser_ && browser_->RunPageDialog(PageDialog::Confirm, origin, message);
}

bool Page::javaScriptPrompt(const QUrl& origin, const QString& message, const QString&, QString*) {
  return browser_ && browser_->RunPageDialog(PageDialog::Prompt, origin, message);
}

// The base handler is not called, so the standard menu of QWebEngineView is not opened from here.
void View::contextMenuEvent(QContextMenuEvent* event) {
  if (browser_) browser_->ContextMenu(event);
}

// Keys go to the engine's input widget, the view's focus proxy, which the view makes when content
// first attaches.
bool View::event(QEvent* e) {
  // This may run for several children; Qt keeps one entry per filter object, so installing it
  // again does not double the calls.
  if (e->type() == QEvent::ChildPolished && focusProxy()) focusProxy()->installEventFilter(this);
  if (e->type() == QEvent::WinIdChange && onWinIdChange) onWinIdChange();
  return QWebEngineView::event(e);
}

bool View::eventFilter(QObject* watched, QEvent* e) {
  if (!browser_) return QWebEngineView::eventFilter(watched, e);
  // Paint is only observed: it still falls through to the base class below.
  if (e->type() == QEvent::Paint && watched == focusProxy()) browser_->ContentChanged();
  // True ends delivery, so the input widget does not receive a key that the browser took.
  if ((e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease) && browser_->Key(static_cast<QKeyEvent*>(e))) {
    return true;
  }
  return QWebEngineView::eventFilter(watched, e);
}

}  // namespace cefengine
