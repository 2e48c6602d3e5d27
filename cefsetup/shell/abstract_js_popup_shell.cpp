/*
 * Holds a popup's URL and passes its events to connected handlers through two signals. The state
 * has no lock: each method requires the UI thread instead, and subclasses feed it through the
 * protected methods.
 */
#include "cefsetup/shell/abstract_js_popup_shell.h"

#include <exception>
#include <utility>

#include "brimlowutils/error/exception_description.h"
#include "cef/engine/cef_helpers.h"

namespace cefsetup::shell {

std::u16string AbstractJsPopupShell::GetPopupUrl() {
  CEF_REQUIRE_UI_THREAD();
  return url_;
}

signals::connection AbstractJsPopupShell::DoOnClose(std::function<void(bool closeResult)> callback) {
  CEF_REQUIRE_UI_THREAD();
  // Each handler is guarded on its own, so one that throws keeps none of the others from running.
  return closed_.Connect([callback = std::move(callback)](bool closeResult) {
    try {
      callback(closeResult);
    } catch (...) {
      // The exception can only be picked up inside the catch block; this way a thrown type not
      // derived from std::exception is logged too.
      brimlowutils::LogException("popup closed handler failed", std::current_exception());
    }
  });
}

signals::connection AbstractJsPopupShell::DoOnParentActivate(std::function<void(bool flash)> callback) {
  CEF_REQUIRE_UI_THREAD();
  return parentActivate_.Connect(std::move(callback));
}

void AbstractJsPopupShell::SetPopupUrl(const std::u16string& url) {
  CEF_REQUIRE_UI_THREAD();
  url_ = url;
}

// Handlers connected through DoOnClose catch their own exceptions, so a subclass need not guard
// this call against them.
void AbstractJsPopupShell::RaiseClosed(bool closeResult) {
  CEF_REQUIRE_UI_THREAD();
  closed_(closeResult);
}

}  // namespace cefsetup::shell
