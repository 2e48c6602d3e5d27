#pragma once

namespace libwebview::api::view {

// Which context menus a view shows.
enum class ContextMenuMode : unsigned char {
  AllMenus = 0,
  // Only where the click is on a selection or in an editable field.
  EditMenusOnly = 1,
  NoMenus = 2,
};

}  // namespace libwebview::api::view
