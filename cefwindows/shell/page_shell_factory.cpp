/*
 * Gathers the loggers, popup factory and credentials delegate in one holder, builds an application
 * shell from it and connects the default link handlers before the caller gets the shell.
 */
#include "cefwindows/shell/page_shell_factory.h"

#include "apputils/proxy_settings_storage.h"
#include "cefsetup/shell/default_url_handlers.h"
#include "cefsetup/shell/js_application_shell.h"
#include "cefwindows/shell/dialog_based_auth.h"
#include "cefwindows/shell/modal_js_popup_shell.h"

namespace cefwindows::shell {

std::shared_ptr<cefsetup::shell::IWebViewShell> CreatePageShell(const productconfig::IUserTweaks& tweaks) {
  // The process-wide storage outlives every shell: the pointer does not own it.
  const std::shared_ptr<apputils::IProxySettingsStorage> storage(&apputils::GetProxySettingsStorage(),
                                                                 [](apputils::IProxySettingsStorage*) {});
  auto holder = std::make_shared<cefsetup::shell::JsApplicationLoggerHolder>();
  // The tweak is read once, here: changing it later does not switch the logger of a shell already
  // made.
  if (tweaks.AllowCefLogs()) {
    holder->applicationLogger = std::make_shared<cefsetup::shell::JsApplicationLogger>();
  } else {
    holder->applicationLogger = std::make_shared<cefsetup::shell::JsApplicationDummyLogger>();
  }
  holder->remoteCallsLogger = cefsetup::binder::CreateRemoteCallsLogger(tweaks);
  holder->popupShellFactory = std::make_shared<ModalJsPopupShellFactory>();
  // One delegate per shell, since it remembers between requests whether a proxy was already given
  // the stored login.
  holder->authDelegate = std::make_shared<DialogBasedAuth>(storage);
  // The holder is given away here, so its fields have to be filled above.
  auto shell = std::make_shared<cefsetup::shell::JsApplicationShell>(std::move(holder));
  cefsetup::shell::ConnectDefaultUrlHandlers(*shell);
  return shell;
}

}  // namespace cefwindows::shell
