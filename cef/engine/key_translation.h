#pragma once
// Qt key events in the shape the keyboard handler expects: virtual-key codes, event flags and the
// keyboard message's parameters. Pure functions: any thread.

#include <optional>

#include "cef/engine/cef_browser.h"

class QKeyEvent;

namespace cefengine {

struct TranslatedKey {
  CefKeyEvent event;
  CefOsEvent os;
};

// A key press becomes KEYEVENT_RAWKEYDOWN / WM_KEYDOWN, a release KEYEVENT_KEYUP / WM_KEYUP; window
// is the browser's own X11 window, given as the message's target.
TranslatedKey TranslateKey(const QKeyEvent& key, CefWindowHandle window);

// The character a translated press types, as KEYEVENT_CHAR / WM_CHAR with the character as its code;
// none for a release or a key without text.
std::optional<TranslatedKey> CharacterOf(const TranslatedKey& press);

// A press of a key that Qt's bindings for this platform give to a browser command (back, forward,
// reload, zoom, find, print, new/close tab or window, full screen, ...): a browser shortcut rather
// than input for the page. Editing keys (copy, paste, undo, cursor movement) are the page's.
bool IsBrowserShortcut(const QKeyEvent& key);

}  // namespace cefengine
