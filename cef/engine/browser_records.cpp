/*
 * Copies a Qt context-menu request into plain values and gives index-based access to a live QMenu.
 * The menu model reads the menu afresh on each call, so positions hold only until the next
 * removal. Authentication answers are taken to the UI thread and stored there before the waiting
 * loop is told to quit.
 */
#include "cef/engine/browser_records.h"

#include <QEventLoop>
#include <QMenu>
#include <QWebEngineContextMenuRequest>

#include "cef/engine/cef_helpers.h"
#include "cef/engine/engine_internal.h"

namespace cefengine {

ContextMenuParamsImpl::ContextMenuParamsImpl(const QWebEngineContextMenuRequest& r, CefString pageUrl)
    : x_(r.position().x()), y_(r.position().y()),
      link_(r.linkUrl().toString().toStdU16String()),
      page_(std::move(pageUrl)),
      selection_(r.selectedText().toStdU16String()),
      editable_(r.isContentEditable()) {
  CEF_REQUIRE_UI_THREAD();
  flags_ = CM_TYPEFLAG_PAGE;
  if (r.linkUrl().isValid()) flags_ |= CM_TYPEFLAG_LINK;
  if (r.mediaType() != QWebEngineContextMenuRequest::MediaTypeNone) flags_ |= CM_TYPEFLAG_MEDIA;
  if (!r.selectedText().isEmpty()) flags_ |= CM_TYPEFLAG_SELECTION;
  if (editable_) flags_ |= CM_TYPEFLAG_EDITABLE;
}

bool MenuModelImpl::Clear() {
  CEF_REQUIRE_UI_THREAD();
  if (!menu_) return false;
  menu_->clear();
  return true;
}

std::size_t MenuModelImpl::GetCount() {
  CEF_REQUIRE_UI_THREAD();
  return menu_ ? static_cast<std::size_t>(menu_->actions().size()) : 0;
}

// The id is just the position, so ids shift: after RemoveAt(0), the item that had id 1 has id 0.
int MenuModelImpl::GetCommandIdAt(std::size_t index) { return index < GetCount() ? static_cast<int>(index) : -1; }

CefString MenuModelImpl::GetLabelAt(std::size_t index) {
  // GetCount is 0 once the menu is gone, so this test also keeps a null menu_ from being used
  // below.
  if (index >= GetCount()) return {};
  return menu_->actions().at(static_cast<qsizetype>(index))->text().toStdU16String();
}

bool MenuModelImpl::RemoveAt(std::size_t index) {
  if (index >= GetCount()) return false;
  menu_->removeAction(menu_->actions().at(static_cast<qsizetype>(index)));
  return true;
}

void AuthCallbackImpl::Settle(bool ok, CefString u, CefString p) {
  // The lambda copies this reference, which keeps the callback alive until it has run.
  CefRefPtr<AuthCallbackImpl> self(this);
  RunOnUi([self, ok, u, p] {
    // The first answer wins; later ones change nothing.
    if (self->done) return;
    self->done = true;
    self->accepted = ok;
    self->user = u;
    self->password = p;
    if (self->loop) self->loop->quit();
  });
}

}  // namespace cefengine
