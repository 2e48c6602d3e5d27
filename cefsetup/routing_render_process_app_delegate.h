#pragma once
// The render-process delegate that brings the message router's renderer half into the pages,
// built from the default names. Its hooks run on the renderer's main thread.

#include "cef/libcef_client/app_delegates.h"

namespace cefsetup {

class RoutingRenderProcessAppDelegate final : public cefclient::renderer::CRenderProcessAppDelegate {
 public:
  // Registers the router's page script (again, replacing an earlier registration).
  void OnWebKitInitialized() override;
};

}  // namespace cefsetup
