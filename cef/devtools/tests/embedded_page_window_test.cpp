// A page window of the system's Chromium inside a host's X11 window made here: its place in the
// window tree, clicks and typing through the X server, the host's size, and the host's end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "cef/devtools/chromium_process.h"
#include "cef/devtools/devtools_connection.h"
#include "cef/devtools/embedded_page_window.h"
#include "cef/devtools/tests/scratch_profile.h"
#include "platform/gui/testing/x11_test_display.h"
#include "platform/process_list.h"

namespace {

using namespace std::chrono_literals;
using cef::devtools::ChromiumOptions;
using cef::devtools::ChromiumProcess;
using cef::devtools::DevToolsConnection;
using cef::devtools::EmbeddedPageWindow;
using cef::devtools::testing::Eventually;
using cef::devtools::testing::ScratchProfile;
using platform::gui::testing::ClickAt;
using Json = DevToolsConnection::Json;

// Where the host window sits on the root, and its size at first.
constexpr int kHostX = 100;
constexpr int kHostY = 80;
constexpr int kHostWidth = 480;
constexpr int kHostHeight = 360;

// Records where it is clicked and holds an input at its top left.
constexpr char kPage[] =
    "data:text/html,<body style='margin:0'><input id=field style='position:absolute;left:0;top:0;width:200px'>"
    "<script>window.clicks = []; onclick = e => clicks.push([e.clientX, e.clientY]);</script>";

// A failed ASSERT returns only from this helper, not from the test that called it, so the test
// runs on with the failure recorded.
void Shell(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Each test starts its own Chromium with a visible page rather than an off-screen one, and a
// mapped host window on the test display. Chromium is driven over the pipe, while the window tree
// and clicks go through X, so a result seen on one side can be checked against the other.
class EmbeddedPageWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = display_.CreateWindow(0, kHostX, kHostY, kHostWidth, kHostHeight);
    display_.Map(host_);
  }

  // Waits on the future with a limit, so a command that is never answered fails the test after 30
  // s instead of hanging it. An answer that is an error is thrown by get().
  Json Call(const std::string& method, const Json& params = Json::object(), const std::string& session = {}) {
    auto answer = connection_.Send(method, params, session);
    if (answer.wait_for(30s) != std::future_status::ready) throw std::runtime_error(method + " got no answer");
    return answer.get();
  }
  // A script result without a value, such as undefined, comes back as a null Json. It equals none
  // of the values the tests expect, so a polling caller just tries again.
  Json Evaluate(const std::string& session, const std::string& script) {
    return Call("Runtime.evaluate", {{"expression", script}, {"returnByValue", true}}, session).at("result").value("value", Json());
  }
  void Load(const std::string& session, const std::string& url) {
    Call("Page.navigate", {{"url", url}}, session);
    // The readyState alone could still be that of the document before the navigation;
    // window.clicks exists only once the script of kPage has run.
    ASSERT_TRUE(Eventually([&] { return Evaluate(session, "document.readyState === 'complete' && !!window.clicks") == true; }));
  }
  bool HasTarget(const std::string& targetId) {
    for (const Json& target : Call("Target.getTargets").at("targetInfos")) {
      if (target.at("targetId") == targetId) return true;
    }
    return false;
  }

  // The windows of Chromium's processes that are viewable, wherever they are.
  std::set<xcb_window_t> ViewableChromiumWindows() {
    // Grows the set of Chromium's descendants until a pass adds nothing, since the list may name a
    // child before its parent. With Chromium A and the list C (parent B), B (parent A), the first
    // pass adds B, the second C, and the third leaves the size at 3 and ends the loop.
    std::set<pid_t> owners{chromium_.pid()};
    const auto processes = platform::ListProcesses();
    for (std::size_t size = 0; size != owners.size();) {
      size = owners.size();
      for (const auto& p : processes) {
        if (owners.contains(p.parent)) owners.insert(p.pid);
      }
    }
    std::set<xcb_window_t> found;
    // Walks the whole tree level by level from the root, because an embedded page window lies
    // below the host and not among the root's own children.
    std::vector<xcb_window_t> level{display_.root()};
    while (!level.empty()) {
      std::vector<xcb_window_t> next;
      for (const xcb_window_t w : level) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(display_.connection(), xcb_query_tree(display_.connection(), w), nullptr);
        // A window may be destroyed between being listed and being queried; it is then skipped
        // with its subtree.
        if (!tree) continue;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        next.insert(next.end(), children, children + xcb_query_tree_children_length(tree));
        // The children point into the reply, so they are copied into next before it is freed.
        std::free(tree);
      }
      for (const xcb_window_t w : next) {
        const std::vector<std::uint32_t> pid = display_.Cardinals(w, "_NET_WM_PID");
        // Viewable means that the window and all its ancestors are mapped; a mapped window inside
        // an unmapped one doesn't count. Windows without a process id are passed over.
        if (!pid.empty() && owners.contains(static_cast<pid_t>(pid[0])) && display_.MapState(w) == XCB_MAP_STATE_VIEWABLE) {
          found.insert(w);
        }
      }
      level = std::move(next);
    }
    return found;
  }

  // The order matters: members are destroyed in reverse, so the connection goes before the
  // Chromium whose pipe ends it uses, and the profile folder goes last.
  ScratchProfile profile_;
  ChromiumProcess chromium_{ChromiumOptions{profile_.path(), false, EmbeddedPageWindow::Switches()}};
  DevToolsConnection connection_{chromium_.commandFd(), chromium_.messageFd(), [](auto&&...) {}};
  platform::gui::testing::TestDisplay display_;
  xcb_window_t host_ = 0;
};

// The page window is the host's child at 0,0 and of its size, the only Chromium window to show
// (the launcher's is withdrawn), all page: a popup has no tab strip or address bar, where a new
// target's own window has them.
TEST_F(EmbeddedPageWindowTest, ThePageFillsTheHostAndNothingElseShows) {
  EmbeddedPageWindow page(connection_, chromium_.pid(), host_);
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(display_.connection(), xcb_query_tree(display_.connection(), page.window()), nullptr);
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(tree->parent, host_);
  std::free(tree);
  xcb_get_geometry_reply_t* geometry =
      xcb_get_geometry_reply(display_.connection(), xcb_get_geometry(display_.connection(), page.window()), nullptr);
  ASSERT_NE(geometry, nullptr);
  EXPECT_EQ(geometry->x, 0);
  EXPECT_EQ(geometry->y, 0);
  EXPECT_EQ(geometry->width, kHostWidth);
  EXPECT_EQ(geometry->height, kHostHeight);
  std::free(geometry);
  // Compares the whole set, so a leftover launcher window fails this just as a missing page window
  // does.
  EXPECT_TRUE(Eventually([&] { return ViewableChromiumWindows() == std::set{page.window()}; }));

  EXPECT_TRUE(Eventually([&] {
    return Evaluate(page.sessionId(), "[innerWidth, innerHeight, outerHeight - innerHeight]") ==
           Json::array({kHostWidth, kHostHeight, 0});
  }));
  // The counter-check: an ordinary window does report a height difference, so the 0 above really
  // tells that the page window has no browser bars.
  const std::string tabbed = Call("Target.createTarget", {{"url", "about:blank"}, {"newWindow", true}}).at("targetId");
  const std::string session = Call("Target.attachToTarget", {{"targetId", tabbed}, {"flatten", true}}).at("sessionId");
  EXPECT_TRUE(Eventually([&] { return Evaluate(session, "outerHeight - innerHeight > 0") == true; }))
      << "a target's own window has a tab strip";
}

TEST_F(EmbeddedPageWindowTest, ClicksAndTypingInTheHostReachThePage) {
  EmbeddedPageWindow page(connection_, chromium_.pid(), host_);
  Load(page.sessionId(), kPage);
  struct Point {
    int x, y;
  };
  // A point inside, the last pixel at the bottom right (479,359) and one near the left edge, all
  // clear of the input.
  const Point points[] = {{300, 200}, {kHostWidth - 1, kHostHeight - 1}, {1, 100}};
  Json expected = Json::array();
  for (const Point& p : points) {
    SCOPED_TRACE(std::to_string(p.x) + "," + std::to_string(p.y));
    // Clicks are given in root coordinates: the page's 300,200 is 400,280 on the root.
    ClickAt(kHostX + p.x, kHostY + p.y);
    // The list grows with each click and is compared whole, so a click that is lost, doubled or
    // shifted fails.
    expected.push_back({p.x, p.y});
    EXPECT_TRUE(Eventually([&] { return Evaluate(page.sessionId(), "clicks") == expected; }))
        << Evaluate(page.sessionId(), "clicks").dump();
  }

  ClickAt(kHostX + 10, kHostY + 5);  // into the input
  // The typing must wait for this: xdotool is given no window, so its keys go to whatever holds
  // the focus.
  ASSERT_TRUE(Eventually([&] { return Evaluate(page.sessionId(), "document.activeElement.id") == "field"; }));
  Shell("xdotool type --delay 20 'typed here'");
  EXPECT_TRUE(Eventually([&] { return Evaluate(page.sessionId(), "field.value") == "typed here"; }))
      << Evaluate(page.sessionId(), "field.value").dump();
}

TEST_F(EmbeddedPageWindowTest, ThePageFollowsTheHostsSize) {
  EmbeddedPageWindow page(connection_, chromium_.pid(), host_);
  // Larger than the first 480x360, smaller, and the smallest size X allows a window.
  const std::pair<int, int> sizes[] = {{640, 500}, {320, 240}, {1, 1}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    const std::uint32_t extent[] = {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    // Only the host is resized here; the values must stand in the order of the mask bits, width
    // before height.
    xcb_configure_window(display_.connection(), host_, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, extent);
    display_.Sync();
    EXPECT_TRUE(Eventually([&] {
      return Evaluate(page.sessionId(), "[innerWidth, innerHeight]") == Json::array({width, height});
    })) << Evaluate(page.sessionId(), "[innerWidth, innerHeight]").dump();
  }
}

// The host's end closes the page, whether its program destroys it or ends (X destroys the page
// window either way, but only the first makes Chromium close the page); and the page's owner's
// end closes it too while the host stays.
TEST_F(EmbeddedPageWindowTest, ThePageGoesWithTheHostOrItsOwner) {
  const std::pair<const char*, std::function<void(xcb_connection_t*, xcb_window_t)>> ends[] = {
      {"destroyed", [](xcb_connection_t* c, xcb_window_t w) {
         xcb_destroy_window(c, w);
         // xcb only queues requests; without the flush the server might not see the destruction
         // while the test waits.
         xcb_flush(c);
       }},
      {"its program ended", [](xcb_connection_t* c, xcb_window_t) { xcb_disconnect(c); }},
  };
  for (const auto& [how, end] : ends) {
    SCOPED_TRACE(how);
    // The host belongs to an X client of its own, which can end.
    xcb_connection_t* client = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(client), 0);
    const xcb_window_t host = xcb_generate_id(client);
    xcb_create_window(client, XCB_COPY_FROM_PARENT, host, display_.root(), kHostX, kHostY, kHostWidth, kHostHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window(client, host);
    xcb_flush(client);
    display_.Sync();
    // Lives to the end of the loop body, so its destructor runs after the host has already gone.
    EmbeddedPageWindow page(connection_, chromium_.pid(), host);
    end(client, host);
    EXPECT_TRUE(Eventually([&] { return !HasTarget(page.targetId()); }));
    EXPECT_THAT(ViewableChromiumWindows(), ::testing::IsEmpty());
    // In the other case end() has already disconnected and freed the client, and a second
    // disconnect would free it twice.
    if (std::string(how) == "destroyed") xcb_disconnect(client);
  }

  std::string targetId;
  {
    EmbeddedPageWindow page(connection_, chromium_.pid(), host_);
    targetId = page.targetId();
  }
  // Checked once, without waiting: the target must be gone by the time the destructor returns. The
  // window may take longer to vanish, so that is polled.
  EXPECT_FALSE(HasTarget(targetId));
  EXPECT_TRUE(Eventually([&] { return ViewableChromiumWindows().empty(); }));
  EXPECT_EQ(display_.MapState(host_), XCB_MAP_STATE_VIEWABLE) << "the host stays";
}

TEST_F(EmbeddedPageWindowTest, AHostThatDoesNotExistIsRefused) {
  // Creating and destroying a window yields a well-formed id that no longer names one.
  const xcb_window_t gone = display_.CreateWindow(0, 0, 0, 10, 10);
  display_.Destroy(gone);
  EXPECT_THAT([&] { EmbeddedPageWindow page(connection_, chromium_.pid(), gone); },
              ::testing::ThrowsMessage<std::runtime_error>(::testing::HasSubstr("does not exist")));
}

}  // namespace
