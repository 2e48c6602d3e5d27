/*
 * Gives tests one xcb connection through which they make windows, change and read properties, and
 * ask for focus, stacking and map state. Methods that change windows or properties end with Sync,
 * a round trip, so code on another connection sees the result once they return. Queries wait for
 * their reply and turn a failed one into an empty or marker value. The free functions at the end
 * keep serving Qt's events on the calling thread while other work runs or time passes.
 */
#include "platform/gui/testing/x11_test_display.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace platform::gui::testing {
namespace {

// Owns a reply, which xcb allocates with malloc and leaves to the caller to free. A null reply is
// allowed, but has to be tested for before -> is used.
template <class T>
struct Freed {
  T* p;
  explicit Freed(T* reply) : p(reply) {}
  ~Freed() { std::free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace

TestDisplay::TestDisplay() {
  // xcb_connect returns a connection object even when it fails, so the error has to be asked for
  // separately.
  connection_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(connection_)) throw std::runtime_error("no X display (DISPLAY)");
  root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

// windows_ still lists windows that Destroy already removed. Asking for those again only makes the
// server send an error that nobody reads.
TestDisplay::~TestDisplay() {
  for (const xcb_window_t window : windows_) xcb_destroy_window(connection_, window);
  xcb_disconnect(connection_);
}

// The window starts unmapped, so it is not shown until Map. The id is chosen on the client side,
// and the Sync makes sure the window exists on the server before another connection is given that
// id.
xcb_window_t TestDisplay::CreateWindow(xcb_window_t parent, int x, int y, int width, int height, int border,
                                       std::uint32_t eventMask) {
  const xcb_window_t window = xcb_generate_id(connection_);
  const std::uint32_t values[] = {eventMask};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, parent ? parent : root_, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                    static_cast<std::uint16_t>(border), XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                    XCB_CW_EVENT_MASK, values);
  windows_.push_back(window);
  Sync();
  return window;
}

void TestDisplay::Map(xcb_window_t window) {
  xcb_map_window(connection_, window);
  Sync();
}

void TestDisplay::Destroy(xcb_window_t window) {
  xcb_destroy_window(connection_, window);
  Sync();
}

// The 0 for only_if_exists makes the server create an unknown name, so XCB_ATOM_NONE comes back
// only when the request itself failed.
xcb_atom_t TestDisplay::Atom(const char* name) {
  Freed reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// With format 32 the length counts numbers, not bytes. Replace mode drops the old value, and an
// empty list leaves a property that exists with no content.
void TestDisplay::SetCardinals(xcb_window_t window, const char* property, const char* type,
                               const std::vector<std::uint32_t>& values) {
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom(property), Atom(type), 32,
                      static_cast<std::uint32_t>(values.size()), values.data());
  Sync();
}

// Format 8 makes the length a byte count; no terminating zero is stored.
void TestDisplay::SetString(xcb_window_t window, const char* property, const char* type, const std::string& value) {
  xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, Atom(property), Atom(type), 8,
                      static_cast<std::uint32_t>(value.size()), value.data());
  Sync();
}

void TestDisplay::DeleteProperty(xcb_window_t window, const char* property) {
  xcb_delete_property(connection_, window, Atom(property));
  Sync();
}

// The limit is counted in 4-byte units, so 1 << 20 allows 4 MiB. The value length comes back in
// bytes: 36 bytes give 9 numbers. A property that does not exist has format 0 and therefore reads
// as empty too.
std::vector<std::uint32_t> TestDisplay::Cardinals(xcb_window_t window, const char* property) {
  Freed reply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, Atom(property), XCB_ATOM_ANY, 0, 1u << 20), nullptr));
  if (!reply || reply->format != 32) return {};
  const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(reply.p));
  return {data, data + xcb_get_property_value_length(reply.p) / 4};
}

std::string TestDisplay::String(xcb_window_t window, const char* property) {
  Freed reply(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, Atom(property), XCB_ATOM_ANY, 0, 1u << 20), nullptr));
  if (!reply) return {};
  return {static_cast<const char*>(xcb_get_property_value(reply.p)),
          static_cast<std::size_t>(xcb_get_property_value_length(reply.p))};
}

// 0xFF is none of the protocol's map states (0 to 2), so a window that is gone cannot be mistaken
// for an unmapped one.
std::uint8_t TestDisplay::MapState(xcb_window_t window) {
  Freed reply(xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
  return reply ? reply->map_state : std::uint8_t{0xFF};
}

xcb_window_t TestDisplay::Focus() {
  Freed reply(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  return reply ? reply->focus : 0;
}

// The children lie inside the reply's memory, so they are copied into the vector before the reply
// is freed.
std::vector<xcb_window_t> TestDisplay::Stacking() {
  Freed reply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
  if (!reply) return {};
  const xcb_window_t* children = xcb_query_tree_children(reply.p);
  return {children, children + xcb_query_tree_children_length(reply.p)};
}

// The server handles one connection's requests in order, so the reply to this cheap query proves
// the earlier ones are done. Waiting for it also flushes the output buffer.
void TestDisplay::Sync() { std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)); }

// Events of other types that are met on the way are dropped, so a later wait cannot find them.
// Polling with short sleeps keeps the timeout, which a blocking wait could not.
std::optional<std::vector<std::uint8_t>> TestDisplay::WaitForEvent(std::uint8_t responseType,
                                                                   std::chrono::milliseconds timeout) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < timeout.count()) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      // The high bit marks events sent by another client with SendEvent; masking it lets those
      // match as well.
      const bool match = (event->response_type & 0x7F) == responseType;
      std::vector<std::uint8_t> bytes(reinterpret_cast<std::uint8_t*>(event),
                                      reinterpret_cast<std::uint8_t*>(event) + sizeof(xcb_generic_event_t));
      std::free(event);
      if (match) return bytes;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

// Has to be called on Qt's thread: fn may block on a call queued to that thread, and joining at
// once without serving events would deadlock.
void RunOnOtherThread(const std::function<void()>& fn) {
  std::atomic<bool> done{false};
  std::thread thread([&] {
    fn();
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  thread.join();
}

void ClickAt(int x, int y) {
  // --sync waits for the pointer to move, so it starts a pixel away.
  const std::string command = "xdotool mousemove " + std::to_string(x + 1) + " " + std::to_string(y + 1) +
                              " mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1";
  int status = 0;
  // Qt's windows take part in the click, so Qt's events are served meanwhile.
  RunOnOtherThread([&] { status = std::system(command.c_str()); });
  // The failure is thrown here, on the caller's thread, because an exception leaving the worker
  // thread would end the process.
  if (status != 0) throw std::runtime_error("xdotool failed: " + command);
}

void ServeQt(std::chrono::milliseconds duration) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < duration.count()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}  // namespace platform::gui::testing
