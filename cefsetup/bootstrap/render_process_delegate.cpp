/*
 * Creates a new routing delegate on each call and returns it as its base type, hiding the concrete
 * class.
 */
#include "cefsetup/bootstrap/render_process_delegate.h"

#include "cefsetup/routing_render_process_app_delegate.h"

namespace cefsetup::bootstrap {

std::shared_ptr<cefclient::renderer::CRenderProcessAppDelegate> MakeRenderProcessAppDelegate() {
  return std::make_shared<RoutingRenderProcessAppDelegate>();
}

}  // namespace cefsetup::bootstrap
