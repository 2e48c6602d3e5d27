/*
 * Answers questions about size, position and nesting by asking the X server on every call, with no
 * cached state. The rectangle calls combine the window's geometry, its X border and the frame
 * extents its manager publishes. GetAncestor and the frame calls rely on the same notion of a
 * top-level window, so a manager's frame window does not show up as a parent or root ancestor.
 */
#include "platform/gui/window_geometry.h"

#include "platform/gui/x11.h"

using namespace platform::gui;

namespace {

// The frame's left, right, top and bottom widths around a top-level window.
struct FrameExtents {
  LONG left = 0, right = 0, top = 0, bottom = 0;
};

FrameExtents FrameOf(xcb_window_t topLevel) {
  const auto extents = x11::ReadCardinals(topLevel, x11::Atom("_NET_FRAME_EXTENTS"));
  // A property of another length counts as no frame, which also keeps the four reads below within
  // the vector.
  if (!extents || extents->size() != 4) return {};
  return {static_cast<LONG>((*extents)[0]), static_cast<LONG>((*extents)[1]), static_cast<LONG>((*extents)[2]),
          static_cast<LONG>((*extents)[3])};
}

// Climbs from the window towards the root and stops at the first top-level window. A managed
// window carries WM_STATE, so the climb ends there and does not reach the frame around it. The
// root yields itself; 0 means that the chain broke, as when a window vanishes on the way.
xcb_window_t TopLevelOf(xcb_window_t window) {
  const xcb_window_t root = x11::Root();
  for (xcb_window_t w = window; w; w = x11::ParentOf(w)) {
    if (w == root || x11::IsTopLevel(w)) return w;
  }
  return 0;
}

}  // namespace

HWND GetDesktopWindow() { return x11::HandleOf(x11::Root()); }

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  const auto geometry = x11::Geometry(x11::Resolve(hwnd));
  if (!geometry) return FALSE;
  *rect = {0, 0, geometry->width, geometry->height};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  xcb_connection_t* c = x11::Connection();
  const xcb_window_t window = x11::Resolve(hwnd);
  const auto geometry = x11::Geometry(window);
  if (!geometry) return FALSE;
  xcb_generic_error_t* error = nullptr;
  // The geometry's own x and y are relative to the parent, which may be the manager's frame.
  // Translating the point (0, 0) gives the inside corner in root coordinates instead.
  const x11::Reply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, x11::Root(), 0, 0), &error));
  std::free(error);
  if (!origin) return FALSE;
  const LONG border = geometry->border_width;
  *rect = {origin->dst_x - border, origin->dst_y - border, origin->dst_x + geometry->width + border,
           origin->dst_y + geometry->height + border};
  // For a 400x300 window with its inside at (100, 100) and a border of 1, the rectangle is {99,
  // 99, 501, 401} so far. Frame widths of 5 left, 5 right, 20 top and 5 bottom make it {94, 79,
  // 506, 406}.
  if (window != x11::Root() && x11::IsTopLevel(window)) {
    const FrameExtents frame = FrameOf(window);
    *rect = {rect->left - frame.left, rect->top - frame.top, rect->right + frame.right, rect->bottom + frame.bottom};
  }
  return TRUE;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  const xcb_window_t window = x11::Resolve(hwnd);
  if (!x11::Geometry(window)) return nullptr;
  switch (flags) {
    case GA_PARENT:
      if (window == x11::Root()) return nullptr;
      return x11::HandleOf(x11::IsTopLevel(window) ? x11::Root() : x11::ParentOf(window));
    case GA_ROOT:
      return x11::HandleOf(TopLevelOf(window));
    default:
      return nullptr;
  }
}

namespace platform::gui {

BOOL AdjustWindowRectForFrame(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  const xcb_window_t window = x11::Resolve(hwnd);
  if (!x11::Geometry(window)) return FALSE;
  // The root and child windows get zero widths, so their rectangle comes back unchanged and the
  // call still succeeds.
  const FrameExtents frame = window != x11::Root() && x11::IsTopLevel(window) ? FrameOf(window) : FrameExtents{};
  *rect = {rect->left - frame.left, rect->top - frame.top, rect->right + frame.right, rect->bottom + frame.bottom};
  return TRUE;
}

}  // namespace platform::gui
