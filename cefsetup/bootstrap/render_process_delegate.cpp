#include "cefsetup/bootstrap/render_process_delegate.h"

namespace cefsetup::bootstrap {

// The renderer's hooks run in the page script of this engine; the script bridge's delegate is
// made here once it exists.
std::shared_ptr<cefclient::renderer::CRenderProcessAppDelegate> MakeRenderProcessAppDelegate() {
  return std::make_shared<cefclient::renderer::CRenderProcessAppDelegate>();
}

}  // namespace cefsetup::bootstrap
