#pragma once
// The features text of a script's window.open as the engine's window request lacks it: the
// requested position and size exactly as asked (the engine hands over a rectangle already fitted
// to the screen, with unasked values indistinguishable from 0). Pure function: any thread.

#include <string_view>

#include "cef/engine/cef_browser.h"

namespace cefengine {

// Reads "left=10,top=20,width=400,height=300" the way the page's engine tokenises it: names are
// case-insensitive and end at whitespace, '=' or ','; screenX/screenY and innerWidth/innerHeight
// are synonyms; a value is a leading integer (trailing text ignored, unreadable text 0, no value
// 1). isPopup is left unset.
CefPopupFeatures ParsePopupFeatures(std::u16string_view text);

}  // namespace cefengine
