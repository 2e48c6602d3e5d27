#pragma once
// Keeping a top-level Qt window over its owner, a window named by its X11 id: one of our own
// widgets or another program's window.
//
// Thread: the Qt application's.

#include <memory>

#include <QWindow>

class QWidget;

namespace platform::gui {

// Makes `window`'s native window a transient of the X11 window `owner`, so the window manager keeps
// it above that window. Returns Qt's wrapper of `owner`, to which `window` refers until its
// transient parent is cleared or it is destroyed: keep the wrapper that long.
std::unique_ptr<QWindow> SetTransientOwner(QWidget& window, WId owner);

// Places the top-level `window` over `owner`: a widget of ours becomes its parent (so Qt's
// modality keeps input from it), any other window its transient owner (SetTransientOwner, whose
// wrapper is returned). Nothing, and null, for owner 0.
std::unique_ptr<QWindow> PlaceOverOwner(QWidget& window, WId owner);

}  // namespace platform::gui
