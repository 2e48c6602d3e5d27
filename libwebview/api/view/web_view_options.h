#pragma once

#include "libwebview/api/view/context_menu_mode.h"

namespace libwebview::api::view {

// What a new view gets; filled by the COM layer from the view capabilities.
struct WebViewOptions {
  ContextMenuMode contextMenuMode = ContextMenuMode::AllMenus;
  // The host's navigation-starting handlers are asked about main-frame navigations.
  bool plainNavigation = false;
  // Script calls and native operations work.
  bool enableJsBinder = false;
};

}  // namespace libwebview::api::view
