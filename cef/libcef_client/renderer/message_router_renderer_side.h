#pragma once
// The renderer half of the message router. It runs in the page: the engine's page-side script
// (cef/engine/js/message_router.js), registered here as an extension, puts the configured query,
// cancel and callback-result functions on the window of every frame and talks to the browser half
// with the same three messages. Contexts, requests, cancellation and answers are the script's
// business, so nothing is left for native render-process hooks to do.

#include "cef/libcef_client/message_router_config.h"

namespace cefclient::renderer {

// Registers the renderer half for the pages opened afterwards, replacing an earlier registration.
// Call it from OnWebKitInitialized. Throws std::runtime_error when the engine refuses it.
void RegisterMessageRouterRendererSide(const CMessageRouterConfig& config);

}  // namespace cefclient::renderer
