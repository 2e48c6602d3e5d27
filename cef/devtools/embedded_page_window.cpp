#include "cef/devtools/embedded_page_window.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <boost/log/trivial.hpp>

#include "platform/process_list.h"

namespace cef::devtools {
namespace {

using namespace std::chrono_literals;
using Json = DevToolsConnection::Json;

constexpr char kLauncherTitle[] = "Page window launcher";
constexpr char kLauncherUrl[] = "data:text/html,<title>Page window launcher</title>";
// How long Chromium may take to open a window, a window manager to let go of one, or a target to close.
constexpr auto kOpenTime = 15s;
constexpr auto kReleaseTime = 2s;
constexpr auto kCloseTime = 5s;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Runs script in a page; an exception the script threw becomes ours.
void Evaluate(DevToolsConnection& connection, const std::string& session, const std::string& script) {
  const Json result = connection.Call("Runtime.evaluate", {{"expression", script}, {"userGesture", true}}, session);
  if (result.contains("exceptionDetails")) {
    throw std::runtime_error("Script failed in a page window: " + result["exceptionDetails"].dump());
  }
}

// Polls `find` until it gives something or the time is up.
template <class T>
std::optional<T> Await(const std::function<std::optional<T>()>& find) {
  const auto end = std::chrono::steady_clock::now() + kOpenTime;
  for (;;) {
    if (std::optional<T> found = find()) return found;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(50ms);
  }
}

std::optional<std::string> PageTarget(DevToolsConnection& connection, const std::string& url) {
  const Json targets = connection.Call("Target.getTargets", Json::object());
  for (const Json& target : targets.at("targetInfos")) {
    if (target.value("type", "") == "page" && target.value("url", "") == url) return target.at("targetId");
  }
  return std::nullopt;
}

std::string UniqueTitle() {
  std::random_device random;
  const std::uint64_t value = (std::uint64_t{random()} << 32) | random();
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return std::string("page-window-") + text;
}

// Chromium's process and its descendants (a wrapper script may start the browser as a child).
std::set<pid_t> ProcessTree(pid_t root) {
  const std::vector<platform::ProcessEntry> processes = platform::ListProcesses();
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& p : processes) {
      if (tree.contains(p.parent) && tree.insert(p.pid).second) grew = true;
    }
  }
  return tree;
}

xcb_atom_t Intern(xcb_connection_t* x, const char* name) {
  Reply<xcb_intern_atom_reply_t> reply(
      xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

std::optional<std::uint32_t> Cardinal(xcb_connection_t* x, xcb_window_t window, xcb_atom_t property) {
  Reply<xcb_get_property_reply_t> reply(
      xcb_get_property_reply(x, xcb_get_property(x, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return std::nullopt;
  return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
}

// The window of a process in `owners` whose _NET_WM_NAME is `title`, anywhere under the root (a
// window manager may have framed it); 0 when there is none.
xcb_window_t FindWindow(xcb_connection_t* x, xcb_window_t root, const std::string& title, const std::set<pid_t>& owners) {
  const xcb_atom_t name = Intern(x, "_NET_WM_NAME");
  const xcb_atom_t utf8 = Intern(x, "UTF8_STRING");
  const xcb_atom_t pid = Intern(x, "_NET_WM_PID");
  std::vector<xcb_window_t> level{root};
  while (!level.empty()) {
    std::vector<xcb_query_tree_cookie_t> trees;
    for (const xcb_window_t w : level) trees.push_back(xcb_query_tree(x, w));
    std::vector<xcb_window_t> children;
    for (const auto cookie : trees) {
      Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x, cookie, nullptr));
      if (!tree) continue;  // gone meanwhile
      const xcb_window_t* first = xcb_query_tree_children(tree.get());
      children.insert(children.end(), first, first + xcb_query_tree_children_length(tree.get()));
    }
    // All names asked at once: one round trip per level of the tree.
    std::vector<xcb_get_property_cookie_t> names;
    const auto length = static_cast<std::uint32_t>(title.size() / 4 + 1);
    for (const xcb_window_t w : children) names.push_back(xcb_get_property(x, 0, w, name, utf8, 0, length));
    xcb_window_t found = 0;
    for (std::size_t i = 0; i < children.size(); ++i) {
      Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(x, names[i], nullptr));
      if (found || !reply || reply->bytes_after != 0) continue;  // longer names differ
      const std::string value(static_cast<const char*>(xcb_get_property_value(reply.get())),
                              static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
      if (value != title) continue;
      const std::optional<std::uint32_t> owner = Cardinal(x, children[i], pid);
      if (owner && owners.contains(static_cast<pid_t>(*owner))) found = children[i];
    }
    if (found) return found;
    level = std::move(children);
  }
  return 0;
}

// Takes a top-level window off the screen for good. A window manager learns that from a synthetic
// UnmapNotify on the root (a plain unmap could be a minimise) and lets go of the window by removing
// its WM_STATE, which is awaited so it does not reparent the window back meanwhile.
void Withdraw(xcb_connection_t* x, xcb_window_t root, xcb_window_t window) {
  const xcb_atom_t wmState = Intern(x, "WM_STATE");
  const auto managed = [&] { return Cardinal(x, window, wmState).value_or(0) != 0; };  // 0 is Withdrawn
  const bool wasManaged = managed();
  xcb_unmap_window(x, window);
  char event[32] = {};
  auto* unmap = reinterpret_cast<xcb_unmap_notify_event_t*>(event);
  unmap->response_type = XCB_UNMAP_NOTIFY;
  unmap->event = root;
  unmap->window = window;
  xcb_send_event(x, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY, event);
  xcb_flush(x);
  if (!wasManaged) return;
  const auto end = std::chrono::steady_clock::now() + kReleaseTime;
  while (managed()) {
    if (std::chrono::steady_clock::now() >= end) {
      BOOST_LOG_TRIVIAL(warning) << "embedding: the window manager kept window " << window << " after its withdrawal";
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

std::vector<std::string> EmbeddedPageWindow::Switches() {
  return {"--ozone-platform=x11", std::string("--app=") + kLauncherUrl};
}

EmbeddedPageWindow::EmbeddedPageWindow(DevToolsConnection& connection, pid_t chromium, xcb_window_t host)
    : connection_(connection), host_(host) {
  x_ = xcb_connect(nullptr, nullptr);
  try {
    if (xcb_connection_has_error(x_)) throw std::runtime_error("No X display to embed a page window on (DISPLAY)");
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x_, xcb_query_tree(x_, host_), nullptr));
    if (!tree) throw std::runtime_error("The host window " + std::to_string(host_) + " does not exist");
    root_ = tree->root;
    // Selected before the size is read: a host that goes or resizes after this reports it.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(x_, host_, XCB_CW_EVENT_MASK, &mask);
    Open(chromium);
    if (pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe2");
    watcher_ = std::thread([this] { Watch(); });
  } catch (...) {
    if (!targetId_.empty()) CloseTarget();
    for (const int fd : wakeFds_) {
      if (fd >= 0) close(fd);
    }
    xcb_disconnect(x_);
    throw;
  }
}

EmbeddedPageWindow::~EmbeddedPageWindow() {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  const char wake = 0;
  if (write(wakeFds_[1], &wake, 1) != 1) BOOST_LOG_TRIVIAL(error) << "embedding: could not wake the host's watcher";
  watcher_.join();
  CloseTarget();
  close(wakeFds_[0]);
  close(wakeFds_[1]);
  xcb_disconnect(x_);
}

void EmbeddedPageWindow::Open(pid_t chromium) {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  Reply<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(x_, xcb_get_geometry(x_, host_), nullptr));
  if (!size) throw std::runtime_error("The host window " + std::to_string(host_) + " does not exist");
  const int width = std::max<int>(size->width, 1);
  const int height = std::max<int>(size->height, 1);

  // A page opens a window without tabs or address bar only as a popup; as the launcher's script
  // runs with a user's gesture, no popup blocker stops it.
  const std::optional<std::string> launcher = PageTarget(connection_, kLauncherUrl);
  if (!launcher) throw std::runtime_error("Chromium has no page window launcher: start it with its switches");
  const std::string title = UniqueTitle();
  const std::string url = "about:blank#" + title;
  const std::string launcherSession =
      connection_.Call("Target.attachToTarget", {{"targetId", *launcher}, {"flatten", true}}).at("sessionId");
  Evaluate(connection_, launcherSession,
           "window.open('" + url + "', '" + title + "', 'popup,noopener,width=" + std::to_string(width) +
               ",height=" + std::to_string(height) + "'), true");
  connection_.Call("Target.detachFromTarget", {{"sessionId", launcherSession}});

  const std::optional<std::string> target =
      Await<std::string>([&] { return PageTarget(connection_, url); });
  if (!target) throw std::runtime_error("Chromium opened no page window");
  targetId_ = *target;
  sessionId_ = connection_.Call("Target.attachToTarget", {{"targetId", targetId_}, {"flatten", true}}).at("sessionId");
  Evaluate(connection_, sessionId_, "document.title = '" + title + "'");

  const std::set<pid_t> owners = ProcessTree(chromium);
  const std::optional<xcb_window_t> window =
      Await<xcb_window_t>([&]() -> std::optional<xcb_window_t> {
        if (const xcb_window_t w = FindWindow(x_, root_, title, owners)) return w;
        return std::nullopt;
      });
  if (!window) throw std::runtime_error("The page window did not show on the X display");
  window_ = *window;

  if (const xcb_window_t w = FindWindow(x_, root_, kLauncherTitle, owners)) {
    Reply<xcb_get_window_attributes_reply_t> a(xcb_get_window_attributes_reply(x_, xcb_get_window_attributes(x_, w), nullptr));
    if (a && a->map_state != XCB_MAP_STATE_UNMAPPED) Withdraw(x_, root_, w);
  }
  Withdraw(x_, root_, window_);
  xcb_reparent_window(x_, window_, host_, 0, 0);
  // The host may have changed size while the window opened: its ConfigureNotify went to the
  // watcher, which did not run yet, so the size is read again.
  size.reset(xcb_get_geometry_reply(x_, xcb_get_geometry(x_, host_), nullptr));
  if (!size) throw std::runtime_error("The host window " + std::to_string(host_) + " went while a page window opened");
  const std::uint32_t extent[] = {std::max<std::uint32_t>(size->width, 1), std::max<std::uint32_t>(size->height, 1)};
  xcb_configure_window(x_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, extent);
  xcb_map_window(x_, window_);
  xcb_flush(x_);
}

void EmbeddedPageWindow::Watch() {
  const int fd = xcb_get_file_descriptor(x_);
  for (;;) {
    while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(x_)}) {
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == XCB_CONFIGURE_NOTIFY) {
        const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event.get());
        if (configure->window != host_) continue;
        const std::uint32_t extent[] = {std::max<std::uint32_t>(configure->width, 1),
                                        std::max<std::uint32_t>(configure->height, 1)};
        xcb_configure_window(x_, window_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, extent);
        xcb_flush(x_);
      } else if (type == XCB_DESTROY_NOTIFY &&
                 reinterpret_cast<const xcb_destroy_notify_event_t*>(event.get())->window == host_) {
        // X destroyed the page window with its parent; the page itself would live on unseen.
        CloseTarget();
        return;
      }
    }
    if (xcb_connection_has_error(x_)) {
      BOOST_LOG_TRIVIAL(error) << "embedding: the X connection failed; host " << host_ << " is no longer watched";
      return;
    }
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) {
      BOOST_LOG_TRIVIAL(error) << "embedding: poll failed: " << std::generic_category().message(errno);
      return;
    }
    if (fds[1].revents != 0) return;  // destruction
  }
}

void EmbeddedPageWindow::CloseTarget() {
  if (closed_.exchange(true)) return;
  try {
    connection_.Call("Target.closeTarget", {{"targetId", targetId_}}, {}, kCloseTime);
  } catch (const DevToolsError& e) {
    // The page may have closed itself (window.close()) or Chromium ended.
    BOOST_LOG_TRIVIAL(info) << "embedding: page " << targetId_ << " not closed: " << e.what();
  } catch (const std::runtime_error& e) {
    BOOST_LOG_TRIVIAL(warning) << "embedding: " << e.what() << " (the close of page " << targetId_ << ")";
  }
}

}  // namespace cef::devtools
