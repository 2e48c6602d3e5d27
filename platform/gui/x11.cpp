/*
 * Holds this layer's own connection to the X server and wraps the requests the window calls are
 * built from. The connection is opened on first use and shared by all callers, and the atom cache
 * beside it is guarded by a mutex. Handles usually enter through Resolve, which first lets Qt's
 * requests reach the server, since Qt talks over a separate connection. Reads return null, 0 or an
 * empty optional on failure, while checked writes return false.
 */
#include "platform/gui/x11.h"

#include <QGuiApplication>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace platform::gui::x11 {
namespace {

// Owns the connection for the life of the process. If connecting fails, the connection stays null
// and the root 0, and both keep those values from then on.
class Display {
 public:
  Display() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      // A failed xcb_connect still returns an object that has to be released.
      xcb_disconnect(c);
      return;
    }
    connection_ = c;
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  }
  ~Display() {
    if (connection_) xcb_disconnect(connection_);
  }

  xcb_connection_t* connection() const { return connection_; }
  xcb_window_t root() const { return root_; }

  xcb_atom_t Atom(const char* name) {
    if (!connection_) return XCB_ATOM_NONE;
    // Held across the round trip as well, so two threads asking for the same new name do not both
    // send a request.
    std::lock_guard lock(mutex_);
    const auto found = atoms_.find(name);
    if (found != atoms_.end()) return found->second;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), &error));
    std::free(error);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    // A failure is not remembered, so the next call with that name asks the server again.
    if (atom != XCB_ATOM_NONE) atoms_.emplace(name, atom);
    return atom;
  }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
  std::mutex mutex_;
  std::unordered_map<std::string, xcb_atom_t> atoms_;
};

Display& TheDisplay() {
  // The language makes this initialization happen once, even when several threads arrive together.
  static Display display;
  return display;
}

template <class T>
Reply<T> Take(T* reply, xcb_generic_error_t* error) {
  std::free(error);
  return Reply<T>(reply);
}

}  // namespace

xcb_connection_t* Connection() { return TheDisplay().connection(); }
xcb_window_t Root() { return TheDisplay().root(); }
xcb_atom_t Atom(const char* name) { return TheDisplay().Atom(name); }

xcb_window_t WindowOf(HWND hwnd) {
  const auto value = reinterpret_cast<std::uintptr_t>(hwnd);
  // X ids have 32 bits. A larger handle becomes 0, no window, where a plain cast would turn
  // 0x100000001 into window 1.
  return value > 0xFFFFFFFFu ? 0 : static_cast<xcb_window_t>(value);
}

HWND HandleOf(xcb_window_t window) { return reinterpret_cast<HWND>(std::uintptr_t{window}); }

void SyncWithQt() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // Null when there is no Qt GUI application or it does not run on X11; there is nothing to wait
  // for then.
  auto* x11 = app ? app->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* qt = x11 ? x11->connection() : nullptr;
  if (!qt) return;
  // The reply itself is of no interest. The server handles one connection's requests in order, so
  // its arrival proves that everything Qt sent earlier has been processed.
  std::free(xcb_get_input_focus_reply(qt, xcb_get_input_focus(qt), nullptr));
}

xcb_window_t Resolve(HWND hwnd) {
  if (!Connection()) return 0;
  // Nothing orders requests across two connections, so without this a window Qt has just created
  // or changed could look missing or stale.
  SyncWithQt();
  return WindowOf(hwnd);
}

void Sync() {
  xcb_connection_t* c = Connection();
  if (c) std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool Succeeded(xcb_void_cookie_t cookie) {
  // Blocks until the outcome is known. The cookie must come from a checked request on this same
  // connection.
  xcb_generic_error_t* error = xcb_request_check(Connection(), cookie);
  const bool succeeded = error == nullptr;
  std::free(error);
  return succeeded;
}

Reply<xcb_get_geometry_reply_t> Geometry(xcb_window_t window) {
  xcb_connection_t* c = Connection();
  // Window 0 gives null without a request, so callers can pass on a failed Resolve and use the
  // result as a test for existence.
  if (!c || !window) return nullptr;
  xcb_generic_error_t* error = nullptr;
  return Take(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error), error);
}

xcb_window_t ParentOf(xcb_window_t window) {
  xcb_connection_t* c = Connection();
  if (!c || !window) return 0;
  xcb_generic_error_t* error = nullptr;
  const auto tree = Take(xcb_query_tree_reply(c, xcb_query_tree(c, window), &error), error);
  return tree && tree->root != window ? tree->parent : 0;
}

bool IsTopLevel(xcb_window_t window) {
  // The first test finds windows that sit directly on the root, the second those a manager has
  // moved into a frame.
  return ParentOf(window) == Root() || ReadProperty(window, Atom("WM_STATE")).has_value();
}

// Accepts a property of any type and leaves its interpretation to the caller. The length limit
// counts 4-byte units: 1 << 22 of them are 16 MiB.
std::optional<Property> ReadProperty(xcb_window_t window, xcb_atom_t property) {
  xcb_connection_t* c = Connection();
  if (!c || !window) return std::nullopt;
  xcb_generic_error_t* error = nullptr;
  // Up to 16 MiB: the largest icon lists stay well below.
  const auto reply = Take(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ANY, 0, 1u << 22), &error),
                          error);
  // No type means that the property is not set. One that is set but empty passes and yields empty
  // bytes.
  if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
  const auto* data = static_cast<const char*>(xcb_get_property_value(reply.get()));
  return Property{reply->type, reply->format,
                  std::string(data, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())))};
}

std::optional<std::vector<std::uint32_t>> ReadCardinals(xcb_window_t window, xcb_atom_t property) {
  const auto value = ReadProperty(window, property);
  if (!value || value->format != 32) return std::nullopt;
  // XCB delivers 32-bit items as 4 bytes each, so the 16 bytes of four frame widths become four
  // numbers.
  std::vector<std::uint32_t> numbers(value->bytes.size() / 4);
  std::memcpy(numbers.data(), value->bytes.data(), numbers.size() * 4);
  return numbers;
}

// `count` is in items of `format` bits, not in bytes: a title passes its byte count with format 8,
// while nine 32-bit hints pass 9 for 36 bytes.
bool WriteProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                   const void* data, std::uint32_t count) {
  xcb_connection_t* c = Connection();
  return c && window &&
         Succeeded(xcb_change_property_checked(c, XCB_PROP_MODE_REPLACE, window, property, type, format, count, data));
}

bool DeleteProperty(xcb_window_t window, xcb_atom_t property) {
  xcb_connection_t* c = Connection();
  return c && window && Succeeded(xcb_delete_property_checked(c, window, property));
}

// Needs a live connection. The event goes to the root, where the manager listens, and names the
// window it concerns in its own field.
void SendToWindowManager(xcb_window_t window, xcb_atom_t type, const std::uint32_t (&data)[5]) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = type;
  std::memcpy(event.data.data32, data, sizeof data);
  xcb_send_event(Connection(), 0, Root(),
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  Sync();
}

bool WindowManagerSupports(xcb_atom_t atom) {
  const auto check = ReadCardinals(Root(), Atom("_NET_SUPPORTING_WM_CHECK"));
  // A manager that has exited can leave its properties on the root. Its check window is gone by
  // then, so the old list of supported atoms is not believed.
  if (!check || check->empty() || !Geometry((*check)[0])) return false;
  const auto supported = ReadCardinals(Root(), Atom("_NET_SUPPORTED"));
  return supported && std::find(supported->begin(), supported->end(), atom) != supported->end();
}

}  // namespace platform::gui::x11
