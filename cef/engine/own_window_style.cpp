/*
 * Gives a window the frame its Windows style bits ask for, in two stages. OwnWindowFlags picks the
 * Qt flags to make the window with; CorrectOwnWindowHints needs the window's X id, so it comes
 * after, and rewrites properties on the X server. Both need the same style, exStyle and owned
 * values, because the second stage takes back the dialog type that the first chose for an owned
 * window.
 */
#include "cef/engine/own_window_style.h"

#include <cstdlib>
#include <cstring>

#include <QGuiApplication>
#include <xcb/xcb.h>

#include "cef/engine/cef_base.h"
#include "cef/engine/cef_helpers.h"

namespace cefengine {
namespace {

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr std::uint32_t kHintFunctions = 1;
constexpr std::uint32_t kHintDecorations = 2;
// Bits of the functions and decorations fields, which are numbered separately: resizing is 2 in
// one and 4 in the other.
constexpr std::uint32_t kFunctionAll = 1;
constexpr std::uint32_t kFunctionResize = 2;
constexpr std::uint32_t kDecorationAll = 1;
constexpr std::uint32_t kDecorationResizeHandles = 4;

// Waits for the server's answer, creating the atom if it does not exist yet. The reply is
// allocated by xcb and freed here; without one the result is XCB_ATOM_NONE.
xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t atom = reply->atom;
  std::free(reply);
  return atom;
}

// Takes `bit` away from a hint field; in a field that says "all", listed bits are the ones taken away.
void Remove(std::uint32_t& field, std::uint32_t all, std::uint32_t bit) {
  // "All" (1) without 2 becomes 3, while an explicit list 6 without 2 becomes 4. Either branch
  // leaves the field as it is when repeated.
  if (field & all) {
    field |= bit;
  } else {
    field &= ~bit;
  }
}

void RemoveResizing(xcb_connection_t* c, xcb_window_t window) {
  const xcb_atom_t hintsAtom = Atom(c, "_MOTIF_WM_HINTS");
  // Used when the window has no hints of the expected shape: everything allowed, which the steps
  // below turn into 3, 3, 5, 0, 0.
  std::uint32_t hints[5] = {kHintFunctions | kHintDecorations, kFunctionAll, kDecorationAll, 0, 0};
  xcb_get_property_reply_t* reply =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, hintsAtom, hintsAtom, 0, 5), nullptr);
  // The five values are read as one 20-byte block, so another format or a shorter property must
  // not be copied.
  if (reply && reply->format == 32 && xcb_get_property_value_length(reply) == sizeof hints) {
    std::memcpy(hints, xcb_get_property_value(reply), sizeof hints);
  }
  std::free(reply);
  // A field whose flag is off is not in force and stays untouched.
  if (hints[0] & kHintFunctions) Remove(hints[1], kFunctionAll, kFunctionResize);
  if (hints[0] & kHintDecorations) Remove(hints[2], kDecorationAll, kDecorationResizeHandles);
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, hintsAtom, hintsAtom, 32, 5, hints);
}

}  // namespace

Qt::WindowFlags OwnWindowFlags(std::uint32_t style, std::uint32_t exStyle, bool owned) {
  Qt::WindowFlags flags = (owned || (exStyle & WS_EX_DLGMODALFRAME)) ? Qt::Dialog : Qt::Window;
  // CustomizeWindowHint turns off Qt's default hints, so the minimise and maximise buttons appear
  // only when their style bits add them below.
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (style & WS_MINIMIZEBOX) flags |= Qt::WindowMinimizeButtonHint;
  if (style & WS_MAXIMIZEBOX) flags |= Qt::WindowMaximizeButtonHint;
  return flags;
}

xcb_connection_t* QtXcbConnection() {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

void CorrectOwnWindowHints(WId window, std::uint32_t style, std::uint32_t exStyle, bool owned) {
  CEF_REQUIRE_UI_THREAD();
  // Qt's own connection: these requests follow the ones Qt made the window with.
  xcb_connection_t* c = QtXcbConnection();
  if (!c) return;
  const auto w = static_cast<xcb_window_t>(window);
  if (owned && !(exStyle & WS_EX_DLGMODALFRAME)) {
    const xcb_atom_t normal = Atom(c, "_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, Atom(c, "_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &normal);
  }
  if (!(style & WS_THICKFRAME)) RemoveResizing(c, w);
  // xcb buffers requests; without this the changes could wait until something else flushes the
  // connection.
  xcb_flush(c);
}

}  // namespace cefengine
