/*
 * Builds the default names once, on first use, and derives message names: "cefclientSendQuery"
 * gives "cefclientSendQueryMsg".
 */
#include "cef/libcef_client/message_router_config.h"

namespace cefclient {

const CMessageRouterConfig& DefaultMessageRouterConfig() {
  // The values are positional and must follow the field order.
  static const CMessageRouterConfig config{u"cefclientSendQuery", u"cefclientCancelQuery",
                                           u"cefclientSendCallbackResult", u"cefclientDispatch",
                                           u"cefclientDispatchCancel"};
  return config;
}

std::u16string MessageName(const std::u16string& function) { return function + u"Msg"; }

}  // namespace cefclient
