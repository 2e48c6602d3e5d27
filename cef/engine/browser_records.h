#pragma once
// The small records a browser hands to its handlers: a navigation request, context-menu
// parameters and model, and the callback that answers an authentication request.

#include <QEventLoop>
#include <QMenu>
#include <QPointer>

#include "cef/engine/cef_browser.h"

class QWebEngineContextMenuRequest;

namespace cefengine {

// Immutable: any thread.
class RequestImpl final : public CefRequest {
 public:
  RequestImpl(CefString url, cef_transition_type_t type) : url_(std::move(url)), type_(type) {}
  CefString GetURL() override { return url_; }
  CefString GetMethod() override { return type_ == TT_FORM_SUBMIT ? "POST" : "GET"; }
  cef_transition_type_t GetTransitionType() override { return type_; }
  bool IsReadOnly() override { return true; }

 private:
  CefString url_;
  cef_transition_type_t type_;
  IMPLEMENT_REFCOUNTING(RequestImpl);
};

// Built on TID_UI; immutable afterwards, so any thread may read it.
class ContextMenuParamsImpl final : public CefContextMenuParams {
 public:
  ContextMenuParamsImpl(const QWebEngineContextMenuRequest& request, CefString pageUrl);
  int GetXCoord() override { return x_; }
  int GetYCoord() override { return y_; }
  int GetTypeFlags() override { return flags_; }
  CefString GetLinkUrl() override { return link_; }
  CefString GetPageUrl() override { return page_; }
  CefString GetSelectionText() override { return selection_; }
  bool IsEditable() override { return editable_; }

 private:
  int x_, y_, flags_ = 0;
  CefString link_, page_, selection_;
  bool editable_;
  IMPLEMENT_REFCOUNTING(ContextMenuParamsImpl);
};

// The items of a Qt menu about to be shown. TID_UI only, as the menu is a widget.
class MenuModelImpl final : public CefMenuModel {
 public:
  explicit MenuModelImpl(QMenu* menu) : menu_(menu) {}
  bool Clear() override;
  std::size_t GetCount() override;
  int GetCommandIdAt(std::size_t index) override;
  CefString GetLabelAt(std::size_t index) override;
  bool RemoveAt(std::size_t index) override;

 private:
  QPointer<QMenu> menu_;
  IMPLEMENT_REFCOUNTING(MenuModelImpl);
};

// Answers an authentication request once; the request waits in a nested loop until then.
// Continue and Cancel may be called from any thread: they settle on TID_UI, where the fields are
// read.
class AuthCallbackImpl final : public CefAuthCallback {
 public:
  void Continue(const CefString& username, const CefString& password) override { Settle(true, username, password); }
  void Cancel() override { Settle(false, {}, {}); }

  bool done = false;
  bool accepted = false;
  CefString user, password;
  QPointer<QEventLoop> loop;

 private:
  void Settle(bool ok, CefString u, CefString p);
  IMPLEMENT_REFCOUNTING(AuthCallbackImpl);
};

}  // namespace cefengine
