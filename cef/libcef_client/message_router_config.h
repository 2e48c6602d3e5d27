#pragma once
// The names both halves of the message router are built from: three script functions the page
// calls, two page functions native code calls, and the process messages named after the first
// three. Only the defaults are ever used.

#include <string>

namespace cefclient {

struct CMessageRouterConfig {
  std::u16string queryFunction;
  std::u16string cancelFunction;
  std::u16string callbackResultFunction;
  std::u16string dispatchFunction;
  std::u16string dispatchCancelFunction;
};

// "cefclientSendQuery", "cefclientCancelQuery", "cefclientSendCallbackResult", "cefclientDispatch",
// "cefclientDispatchCancel".
const CMessageRouterConfig& DefaultMessageRouterConfig();

// The process message that carries calls of a script function: its name followed by "Msg".
std::u16string MessageName(const std::u16string& function);

}  // namespace cefclient
