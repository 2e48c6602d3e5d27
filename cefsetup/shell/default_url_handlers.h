#pragma once
// What a shell does with links nobody else answers: pages never navigate away from the
// application, web and mail links open in the user's programs instead. Only http:, https: and
// mailto: URLs are handed to xdg-open, and only with a click or key of the user behind them (else
// blocked with a warning); "about:", "chrome:" and "file://" ones are simply blocked, and any other
// scheme is blocked with a warning, never opened. Called on the engine's UI thread.

#include <string>

#include "cefsetup/shell/js_application_shell_interface.h"

namespace cefsetup::shell {

// Always true: the application does not navigate.
bool OpenExternally(const std::u16string& url, bool userGesture);
// False for a "file://" URL (the popup follows it); any other is opened externally, and true.
bool OpenPopupLinkExternally(const std::u16string& url, bool userGesture);

// Main-frame links and open-URL requests to OpenExternally, popup links to OpenPopupLinkExternally,
// for the shell's life.
void ConnectDefaultUrlHandlers(IJsApplicationShell& shell);

}  // namespace cefsetup::shell
