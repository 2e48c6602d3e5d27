// Popups: what a script's window.open asks for reaches the popup handler, and what the handler
// makes of the popup's window information shows on the popup's X11 window.
#include <algorithm>
#include <cstdio>
#include <optional>
#include <sstream>

#include "cef/engine/tests/support/engine_browser_test.h"
#include "platform/gui/window_enable.h"
#include "platform/gui/window_visibility.h"

namespace {

using namespace cefengine::testing;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// What a command printed on its standard output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

HWND Hwnd(CefWindowHandle window) { return reinterpret_cast<HWND>(window); }

TEST_F(EngineBrowserTest, WindowOpenTargetAndFeaturesReachThePopupHandler) {
  Start();
  client_->viewRect = {0, 0, 400, 300};
  struct Asked {
    CefString name;
    CefPopupFeatures features;
    CefWindowInfo info;
    cef_window_open_disposition_t disposition;
  };
  std::optional<Asked> asked;  // guarded by the client's mutex
  client_->onPopup = [&](const CefString& name, const CefPopupFeatures& f, CefWindowInfo& info,
                         cef_window_open_disposition_t d) {
    client_->Locked([&] { asked = Asked{name, f, info, d}; });
    return true;
  };
  Open(server_.Url("/green"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  // A same-origin sub-frame reports through the top frame.
  Browser()->GetMainFrame()->ExecuteJavaScript(
      "const f = document.createElement('iframe'); f.src = '/green'; document.body.appendChild(f);", "", 0);
  ASSERT_TRUE(WaitFor([&] { return Browser()->GetFrameCount() == 2; }));

  constexpr int kUnset = CW_USEDEFAULT;
  struct Case {
    const char* call;  // of window.open
    const char16_t* name;
    int x, y, width, height;  // kUnset: not asked for
    cef_window_open_disposition_t disposition;
  };
  const Case cases[] = {
      {"open('/green', '', 'width=400,height=300')", u"", kUnset, kUnset, 400, 300, WOD_NEW_POPUP},
      // Asked-for zeros and sizes the engine would fit to the screen arrive as asked.
      {"open('/green', 'child', 'left=0,top=0,width=5,height=5')", u"child", 0, 0, 5, 5, WOD_NEW_POPUP},
      {"open('/green', '_blank', 'ScreenX=10 screenY = 20, innerWidth=640,innerHeight=480')", u"", 10, 20, 640, 480,
       WOD_NEW_POPUP},
      {"open('/green', 'n', 'width=300px,height=abc,left=-5')", u"n", -5, kUnset, 300, 0, WOD_NEW_POPUP},
      {"open('/green')", u"", kUnset, kUnset, kUnset, kUnset, WOD_NEW_FOREGROUND_TAB},
      {"frames[0].open('/green', 'sub', 'top=7,width=300,height=200')", u"sub", kUnset, 7, 300, 200, WOD_NEW_POPUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    client_->Locked([&] { asked.reset(); });
    Browser()->GetMainFrame()->ExecuteJavaScript(std::string(c.call) + ";", "", 0);
    ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return asked.has_value(); }); }, 10s));
    client_->Locked([&] {
      EXPECT_EQ(asked->name, CefString(c.name));
      EXPECT_EQ(asked->disposition, c.disposition);
      const CefPopupFeatures& f = asked->features;
      const int expected[] = {c.x, c.y, c.width, c.height};
      const int set[] = {f.xSet, f.ySet, f.widthSet, f.heightSet};
      const int values[] = {f.x, f.y, f.width, f.height};
      const int info[] = {asked->info.x, asked->info.y, asked->info.width, asked->info.height};
      for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(set[i] != 0, expected[i] != kUnset);
        if (expected[i] != kUnset) {
          EXPECT_EQ(values[i], expected[i]);
        }
        EXPECT_EQ(info[i], expected[i]);
      }
    });
  }
  // A cancelled request opened no window and no tab.
  EXPECT_TRUE(client_->Locked([&] { return client_->popups.empty() && client_->tabOpens.empty(); }));
}

// What the engine tells of a user gesture behind window.open: a script's calls carry none; a click
// lends its gesture to the first call it makes and no further one, as that call uses up the page's
// activation (navigator.userActivation reads it before and after). Sized or not alike.
TEST_F(EngineBrowserTest, AClickGivesItsGestureToOneWindowOpenOnly) {
  Start();
  client_->viewRect = {0, 0, 400, 300};
  client_->onPopup = [](const CefString&, const CefPopupFeatures&, CefWindowInfo&, cef_window_open_disposition_t) {
    return true;
  };
  Open(server_.Url("/green"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  constexpr int kOpens = 5;
  const auto gestures = [&] { return client_->Locked([&] { return client_->popupGestures; }); };
  for (const char* features : {"width=300,height=200", ""}) {
    SCOPED_TRACE(features);
    const std::string opens =
        "for (let i = 0; i < " + std::to_string(kOpens) + "; ++i) open('/green', '', '" + features + "');";
    client_->Locked([&] {
      client_->popupGestures.clear();
      client_->messages.clear();
    });
    Browser()->GetMainFrame()->ExecuteJavaScript(opens, "", 0);
    ASSERT_TRUE(WaitFor([&] { return gestures().size() == kOpens; }, 10s));
    EXPECT_EQ(gestures(), std::vector<bool>(kOpens, false)) << "a script alone";

    client_->Locked([&] { client_->popupGestures.clear(); });
    Browser()->GetMainFrame()->ExecuteJavaScript(
        "document.body.innerHTML = '<button style=\"position:fixed;inset:0\">x</button>';"
        "document.body.firstChild.onclick = () => {"
        "  const before = navigator.userActivation.isActive;" + opens +
        "  __cefBridge.send('clicked', [{t: 2, v: before}, {t: 2, v: navigator.userActivation.isActive}]);"
        "};",
        "", 0);
    // The page takes input once its first frame is up: click until it saw one.
    CefMouseEvent at;
    at.x = 200;
    at.y = 150;
    const auto clicked = [&] {
      return client_->Locked([&] {
        return std::count_if(client_->messages.begin(), client_->messages.end(),
                             [](const auto& m) { return m->GetName() == CefString("clicked"); });
      });
    };
    ASSERT_TRUE(WaitFor([&] {
      if (clicked() > 0) return true;
      Browser()->GetHost()->SendMouseClickEvent(at, MBT_LEFT, false, 1);
      Browser()->GetHost()->SendMouseClickEvent(at, MBT_LEFT, true, 1);
      std::this_thread::sleep_for(300ms);
      return false;
    }, 20s));
    std::this_thread::sleep_for(500ms);
    const auto clicks = static_cast<std::size_t>(clicked());
    ASSERT_TRUE(WaitFor([&] { return gestures().size() == clicks * kOpens; }, 10s)) << gestures().size();
    std::vector<bool> expected;
    for (std::size_t c = 0; c < clicks; ++c) {
      expected.push_back(true);
      expected.insert(expected.end(), kOpens - 1, false);
    }
    EXPECT_EQ(gestures(), expected);
    client_->Locked([&] {
      for (const auto& m : client_->messages) {
        if (m->GetName() != CefString("clicked")) continue;
        EXPECT_TRUE(m->GetArgumentList()->GetBool(0)) << "active when the click handler starts";
        EXPECT_FALSE(m->GetArgumentList()->GetBool(1)) << "used up by the first window.open";
      }
    });
  }
}

// The window-manager functions _MOTIF_WM_HINTS leaves the window (all when it names none).
std::uint32_t MotifFunctions(const std::string& xprop) {
  constexpr std::uint32_t kAll = 1, kEvery = 2 | 4 | 8 | 16 | 32;  // resize, move, minimise, maximise, close
  const std::string label = "_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = ";
  const std::size_t at = xprop.find(label);
  if (at == std::string::npos) return kEvery;
  std::istringstream in(xprop.substr(at + label.size()));
  std::uint32_t flags = 0, functions = 0;
  char comma = 0;
  in >> std::hex >> flags >> comma >> functions;
  if (!(flags & 1)) return kEvery;
  return (functions & kAll) ? kEvery & ~functions : functions;  // "all" lists the functions taken away
}

// Under X: the popup's window as the handler left its window information: hidden at creation,
// transient for its owner, fixed in size without the buttons it lacks, framed as a dialog, and
// modal over an owner disabled for it.
TEST_F(EngineBrowserTest, PopupWindowShowsTheHandlersWindowInformation) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (scripts/test starts Xvfb)";
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  HostWindow owner(1000, 100, 320, 240);
  Start();
  client_->viewRect = {0, 0, 400, 300};
  Open(server_.Url("/green"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));

  struct Case {
    const char* what;
    std::uint32_t style;
    std::uint32_t exStyle;
    bool disableOwner;
  };
  const Case cases[] = {
      {"the engine's default window", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE, 0, false},
      {"a modal dialog of fixed size, hidden until shown", WS_CAPTION | WS_SYSMENU, WS_EX_DLGMODALFRAME, true},
      {"sizable, without maximise", (WS_OVERLAPPEDWINDOW & ~WS_MAXIMIZEBOX) | WS_VISIBLE, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    client_->onPopup = [&](const CefString&, const CefPopupFeatures&, CefWindowInfo& info,
                           cef_window_open_disposition_t) {
      info.style = c.style;
      info.ex_style = c.exStyle;
      info.parent_window = owner.id();
      if (c.disableOwner) EnableWindow(Hwnd(owner.id()), FALSE);
      return false;
    };
    const std::size_t before = client_->Locked([&] { return client_->popups.size(); });
    Browser()->GetMainFrame()->ExecuteJavaScript("window.open('/green', '', 'width=400,height=300');", "", 0);
    ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->popups.size() == before + 1; }); }, 10s));
    const CefRefPtr<CefBrowser> popup = client_->Locked([&] { return client_->popups.back(); });
    CefWindowHandle window = 0;
    RunOnUiAndWait([&] { window = popup->GetHost()->GetWindowHandle(); });
    ASSERT_NE(window, 0u);
    const std::string id = std::to_string(window);
    const auto mapState = [&] { return Output("xwininfo -id " + id + " | grep 'Map State'"); };

    const bool visible = (c.style & WS_VISIBLE) != 0;
    if (visible) {
      EXPECT_TRUE(WaitFor([&] { return mapState().find("IsViewable") != std::string::npos; }, 10s)) << mapState();
    } else {
      std::this_thread::sleep_for(500ms);
      EXPECT_THAT(mapState(), HasSubstr("IsUnMapped"));
      ShowWindow(Hwnd(window), SW_SHOW);  // as a popup shell does once the page has loaded
      EXPECT_TRUE(WaitFor([&] { return mapState().find("IsViewable") != std::string::npos; }, 10s)) << mapState();
    }

    const std::string props = Output("xprop -id " + id);
    std::ostringstream owner16;
    owner16 << "WM_TRANSIENT_FOR(WINDOW): window id # 0x" << std::hex << owner.id() << "\n";
    EXPECT_THAT(props, HasSubstr(owner16.str()));
    const bool dialog = (c.exStyle & WS_EX_DLGMODALFRAME) != 0;
    EXPECT_EQ(props.find("_NET_WM_WINDOW_TYPE_DIALOG") != std::string::npos, dialog) << props;
    EXPECT_EQ(props.find("_NET_WM_STATE_MODAL") != std::string::npos, c.disableOwner) << props;
    const bool fixed = !(c.style & WS_THICKFRAME);
    EXPECT_EQ(props.find("program specified minimum size: 400 by 300") != std::string::npos, fixed) << props;
    EXPECT_EQ(props.find("program specified maximum size: 400 by 300") != std::string::npos, fixed) << props;
    const std::uint32_t functions = MotifFunctions(props);
    EXPECT_EQ((functions & 2) != 0, !fixed) << props;                         // resize
    EXPECT_EQ((functions & 8) != 0, (c.style & WS_MINIMIZEBOX) != 0) << props;  // minimise
    EXPECT_EQ((functions & 16) != 0, (c.style & WS_MAXIMIZEBOX) != 0) << props; // maximise

    // Sized again, as a popup shell sizes its window for the screen's scale: a fixed size moves along.
    ASSERT_TRUE(cefengine::SetWindowPos(window, 0, 0, 0, 420, 330, cefengine::SWP_NOZORDER | cefengine::SWP_NOMOVE));
    EXPECT_TRUE(WaitFor([&] { return Output("xwininfo -id " + id).find("Width: 420") != std::string::npos; }, 10s));
    EXPECT_EQ(Output("xprop -id " + id).find("program specified maximum size: 420 by 330") != std::string::npos, fixed);

    popup->GetHost()->CloseBrowser(true);
    EnableWindow(Hwnd(owner.id()), TRUE);
  }
}

}  // namespace
