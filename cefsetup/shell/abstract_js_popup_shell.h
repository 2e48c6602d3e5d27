#pragma once
// What every popup shell shares: the popup's URL and its two signals, closed (the close result)
// and parent activation (whether to flash). Subclasses store the URL and raise the closed signal;
// a handler that throws is logged and the remaining handlers still run.
//
// Thread: the engine's UI thread, as every popup shell.

#include <string>

#include "cefsetup/shell/js_popup_shell.h"
#include "signals/signal.h"

namespace cefsetup::shell {

class AbstractJsPopupShell : public IJsPopupShell {
 public:
  std::u16string GetPopupUrl() override;
  signals::connection DoOnClose(std::function<void(bool closeResult)> callback) override;
  signals::connection DoOnParentActivate(std::function<void(bool flash)> callback) override;

 protected:
  void SetPopupUrl(const std::u16string& url);
  void RaiseClosed(bool closeResult);

 private:
  std::u16string url_;
  signals::signal<void(bool)> closed_;
  signals::signal<void(bool)> parentActivate_;
};

}  // namespace cefsetup::shell
