#include "cef/libcef_client/renderer/message_router_renderer_side.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "cef/engine/cef_app.h"

namespace cefclient::renderer {

// cef/engine/js/message_router.js, built into this library (message_router_script.cpp.in).
extern const char kMessageRouterScript[];

void RegisterMessageRouterRendererSide(const CMessageRouterConfig& config) {
  const nlohmann::json names = {
      {"queryFunction", CefString(config.queryFunction).ToString()},
      {"cancelFunction", CefString(config.cancelFunction).ToString()},
      {"callbackResultFunction", CefString(config.callbackResultFunction).ToString()},
  };
  // The script reads its names from this constant, which stays inside the extension's block.
  const std::string code = "const CEF_ROUTER_CONFIG = " + names.dump() + ";\n" + kMessageRouterScript;
  if (!CefRegisterExtension("cefclient/message_router", code, nullptr)) {
    throw std::runtime_error("The message router script was not registered");
  }
}

}  // namespace cefclient::renderer
