#pragma once
// What one application shell is made with: its loggers, the factory of its
// popup shells and the answerer of credential requests. Filled once at creation, then only read.

#include <memory>

#include "cefsetup/binder/remote_calls_logger.h"
#include "cefsetup/shell/browser_auth_delegate.h"
#include "cefsetup/shell/js_application_logger.h"
#include "cefsetup/shell/js_popup_shell.h"

namespace cefsetup::shell {

struct JsApplicationLoggerHolder {
  std::shared_ptr<IJsApplicationLogger> applicationLogger;
  std::shared_ptr<binder::IRemoteCallsLogger> remoteCallsLogger;
  std::shared_ptr<IJsPopupShellFactory> popupShellFactory;
  std::shared_ptr<IBrowserAuthDelegate> authDelegate;
};

}  // namespace cefsetup::shell
