/*
 * Gives the renderer half the same default config as the browser half, so their names match.
 */
#include "cefsetup/routing_render_process_app_delegate.h"

#include "cef/libcef_client/renderer/message_router_renderer_side.h"

namespace cefsetup {

void RoutingRenderProcessAppDelegate::OnWebKitInitialized() {
  cefclient::renderer::RegisterMessageRouterRendererSide(cefclient::DefaultMessageRouterConfig());
}

}  // namespace cefsetup
