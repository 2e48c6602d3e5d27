#pragma once

namespace libwebview::api::controller {

// What a navigation-starting handler answers; any non-zero answer of several handlers stops the navigation.
enum class ControlFlow : int {
  Continue = 0,
  Stop = 1,
};

}  // namespace libwebview::api::controller
