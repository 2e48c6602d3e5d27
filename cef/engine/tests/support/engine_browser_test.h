/*
 * Drives the engine from a test thread and collects what it reports on TID_UI. A test calls Start
 * and then Open, which creates a browser with the shared client and blocks until OnAfterCreated
 * has stored it. Callbacks that keep a record write it under the client's one mutex and release it
 * before they call the test's hook. The test thread reads the records through Locked, usually
 * polled with WaitFor. TearDown drops the fixture's client before CefShutdown, while the scratch
 * home and the server last until the fixture is destroyed.
 */
#pragma once
// The engine against real pages on a loopback server: a client that records what the engine reports,
// and the fixture that starts the engine and opens windowless browsers. Each case runs in its own
// process: the engine starts once per process.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brimlowutils/testing/log_capture.h"
#include "cef/engine/cef_browser.h"
#include "cef/engine/native_window.h"
#include "cef/engine/tests/support/browser_test_support.h"

namespace cefengine::testing {

using namespace std::chrono_literals;

// Records what the engine reports; each hook can be replaced by the test. Callbacks arrive on
// TID_UI, the test reads from its own thread.
class RecordingClient final : public CefClient,
                              public CefLifeSpanHandler,
                              public CefDisplayHandler,
                              public CefRequestHandler,
                              public CefContextMenuHandler,
                              public CefLoadHandler,
                              public CefKeyboardHandler,
                              public CefRenderHandler {
 public:
  // OnLoadEnd fills url and status and leaves error 0; OnLoadError fills url and error and leaves
  // status 0. A page served normally is {url, 200, 0}.
  struct Load {
    CefString url;
    int status = 0;
    int error = 0;
  };
  // One OnBeforeBrowse call. It is recorded before the hooks decide, so cancelled navigations are
  // listed too.
  struct Browse {
    CefString url;
    std::uint32_t transition = 0;
    bool userGesture = false;
    bool isMain = false;
    bool isRedirect = false;
  };

  // Everything below is guarded by mutex; the hooks run without it.
  std::mutex mutex;
  // The first browser created with this client; a later popup does not replace it. Null until
  // OnAfterCreated, and not cleared by OnBeforeClose, so look at closed to learn of the end.
  CefRefPtr<CefBrowser> browser;
  std::vector<CefRefPtr<CefBrowser>> popups;  // created through this client, in order
  std::vector<Load> loads;
  std::vector<Browse> browses;
  struct Console {
    cef_log_severity_t level;
    CefString message;
    CefString source;
    int line;
  };
  std::vector<Console> console;
  std::vector<CefRefPtr<CefProcessMessage>> messages;
  // Runs parallel to messages: both grow under one lock, so index i names the same message in
  // each.
  std::vector<std::int64_t> messageFrames;  // the frame each message came with
  std::vector<cef_termination_status_t> terminations;
  std::vector<int> preKeys;
  // The url, the disposition and the user-gesture flag of each OnOpenURLFromTab call.
  std::vector<std::tuple<CefString, cef_window_open_disposition_t, bool>> tabOpens;
  std::vector<bool> popupGestures;  // each popup request's user-gesture flag, in order
  // Set when any browser of this client closes, popups included, and not reset.
  bool closed = false;
  int menus = 0;
  int paints = 0;
  std::uint32_t centerPixel = 0;
  CefSize paintedSize;

  // True cancels the navigation; without the hook it goes on. Callbacks read the hooks without the
  // mutex, so set them before a browser can call back, or on TID_UI.
  std::function<bool(CefRefPtr<CefRequest>)> cancelBrowse;
  // The popup's target frame name, features, window information (the hook may change it) and
  // disposition; true cancels.
  std::function<bool(const CefString&, const CefPopupFeatures&, CefWindowInfo&, cef_window_open_disposition_t)> onPopup;
  // Gets whether a proxy asks, then host, port, realm and the callback. Without it
  // GetAuthCredentials answers false.
  std::function<bool(bool, const CefString&, int, const CefString&, CefRefPtr<CefAuthCallback>)> onAuth;
  std::function<void(CefRefPtr<CefMenuModel>)> onMenu;
  // Sees each message first (after it is recorded) and each navigation.
  std::function<void(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefProcessMessage>)> onMessage;
  std::function<void(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>)> onBrowse;
  std::function<void(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, bool loaded)> onLoad;
  // The keyboard handler's answers (false without them); onPreKey may change the shortcut flag.
  std::function<bool(const CefKeyEvent&, bool*)> onPreKey;
  std::function<bool(const CefKeyEvent&)> onKey;
  // The size a windowless browser gets through GetViewRect, so set it before Open.
  CefRect viewRect;

  // Returns f's result by value, so the caller holds a copy made under the lock. The mutex is not
  // recursive: f must not call Locked, FindResult, LoadedWith or Browser.
  template <class F>
  auto Locked(F f) {
    std::lock_guard guard(mutex);
    return f();
  }
  // The arguments of the first "result" message whose first argument is tag, or null; the frame it
  // came with into *frame.
  CefRefPtr<CefListValue> FindResult(const std::string& tag, std::int64_t* frame = nullptr) {
    return Locked([&]() -> CefRefPtr<CefListValue> {
      for (std::size_t i = 0; i < messages.size(); ++i) {
        CefRefPtr<CefListValue> args = messages[i]->GetArgumentList();
        // Messages are not removed, so the oldest match wins: a test that asks twice needs a new
        // tag for the second answer. *frame stays untouched when nothing matches.
        if (messages[i]->GetName() != CefString("result") || args->GetString(0) != CefString(tag)) continue;
        if (frame) *frame = messageFrames[i];
        return args;
      }
      return nullptr;
    });
  }

  CefRefPtr<CefLifeSpanHandler> GetLifeSpanHandler() override { return this; }
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefContextMenuHandler> GetContextMenuHandler() override { return this; }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefKeyboardHandler> GetKeyboardHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }

  void OnAfterCreated(CefRefPtr<CefBrowser> b) override {
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    Locked([&] {
      // A popup arrives here as well, after the browser that opened it, and then only joins
      // popups.
      if (!browser) browser = b;
      if (b->IsPopup()) popups.push_back(b);
    });
  }
  void OnBeforeClose(CefRefPtr<CefBrowser>) override { Locked([&] { closed = true; }); }
  bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&, const CefString& name,
                     cef_window_open_disposition_t disposition, bool gesture, const CefPopupFeatures& features,
                     CefWindowInfo& info, CefRefPtr<CefClient>&, CefBrowserSettings&, bool*) override {
    // Recorded before the decision, so refused popups count. Without onPopup the answer is true
    // and no popup opens.
    Locked([&] { popupGestures.push_back(gesture); });
    return onPopup ? onPopup(name, features, info, disposition) : true;
  }
  bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t level, const CefString& message,
                        const CefString& source, int line) override {
    Locked([&] { console.push_back({level, message, source, line}); });
    return false;
  }
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest> request, bool gesture,
                      bool isRedirect) override {
    Locked([&] {
      browses.push_back({request->GetURL(), request->GetTransitionType(), gesture, frame->IsMain(), isRedirect});
    });
    // The lock is released by now, so the hook may read the records. It also runs for a navigation
    // that cancelBrowse then refuses.
    if (onBrowse) onBrowse(b, frame);
    return cancelBrowse && cancelBrowse(request);
  }
  bool GetAuthCredentials(CefRefPtr<CefBrowser>, const CefString&, bool isProxy, const CefString& host, int port,
                          const CefString& realm, const CefString&, CefRefPtr<CefAuthCallback> callback) override {
    return onAuth && onAuth(isProxy, host, port, realm, callback);
  }
  bool OnOpenURLFromTab(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString& url,
                        cef_window_open_disposition_t disposition, bool gesture) override {
    Locked([&] { tabOpens.emplace_back(url, disposition, gesture); });
    // True stops the engine from navigating by itself; the test looks at the recorded request
    // instead.
    return true;
  }
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t status) override {
    Locked([&] { terminations.push_back(status); });
  }
  void OnBeforeContextMenu(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefContextMenuParams>,
                           CefRefPtr<CefMenuModel> model) override {
    Locked([&] { ++menus; });
    if (onMenu) onMenu(model);
  }
  void OnLoadEnd(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, int status) override {
    Locked([&] { loads.push_back({frame->GetURL(), status, 0}); });
    if (onLoad) onLoad(b, frame, true);
  }
  void OnLoadError(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, cef_errorcode_t error, const CefString&,
                   const CefString& url) override {
    // The address comes from the url argument, not from the frame as in OnLoadEnd, so the record
    // names the page that failed.
    Locked([&] { loads.push_back({url, 0, error}); });
    if (onLoad) onLoad(b, frame, false);
  }
  bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event, CefEventHandle os, bool* isShortcut) override {
    // The native event must agree with the engine's: KEYEVENT_KEYUP pairs with WM_KEYUP,
    // KEYEVENT_CHAR with WM_CHAR, and both key-down types with WM_KEYDOWN.
    EXPECT_EQ(os->message, event.type == KEYEVENT_KEYUP  ? WM_KEYUP
                           : event.type == KEYEVENT_CHAR ? WM_CHAR
                                                         : WM_KEYDOWN);
    EXPECT_EQ(os->wParam, static_cast<std::uintptr_t>(event.windows_key_code));
    if (event.type == KEYEVENT_RAWKEYDOWN) {
      // Bit 30 of a key message's lParam says the key was already down. Tests with this client
      // must therefore send single presses, not auto-repeat.
      EXPECT_EQ(os->lParam & (1 << 30), 0) << "a first press has no previous key state";
      // Raw key-downs alone are kept, so a press that also yields a character event and a key-up
      // adds one entry.
      Locked([&] { preKeys.push_back(event.windows_key_code); });
    }
    return onPreKey && onPreKey(event, isShortcut);
  }
  bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent& event, CefEventHandle) override {
    return onKey && onKey(event);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> b, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    EXPECT_EQ(source, PID_RENDERER);
    // One lock for both lists keeps FindResult from seeing a message whose frame is not stored
    // yet.
    Locked([&] {
      messages.push_back(message);
      messageFrames.push_back(frame->GetIdentifier());
    });
    if (onMessage) onMessage(b, frame, message);
    return true;
  }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override {
    Locked([&] { rect = viewRect; });
  }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&, const void* buffer, int width,
               int height) override {
    const auto* pixels = static_cast<const std::uint32_t*>(buffer);
    Locked([&] {
      ++paints;
      paintedSize = {width, height};
      // Row height/2, column width/2 of tightly packed 4-byte pixels: at 800 x 600 the index is
      // 300 * 800 + 400 = 240400. The element type is not looked at, so the paint of a popup
      // element overwrites the values too.
      centerPixel = pixels[static_cast<std::size_t>(height / 2) * static_cast<std::size_t>(width) + static_cast<std::size_t>(width / 2)];
    });
  }

  // match runs with the mutex held, so it must not take it again. Failed loads are in the list as
  // well: a match on the url alone also accepts an error.
  bool LoadedWith(const std::function<bool(const Load&)>& match) {
    return Locked([&] {
      for (const auto& l : loads) {
        if (match(l)) return true;
      }
      return false;
    });
  }

  IMPLEMENT_REFCOUNTING(RecordingClient);
};

// Hands the test's switches to the engine while it starts, as name and value pairs.
class TestApp final : public CefApp {
 public:
  explicit TestApp(std::vector<std::pair<std::string, std::string>> switches) : switches_(std::move(switches)) {}
  void OnBeforeCommandLineProcessing(const CefString& type, CefRefPtr<CefCommandLine> line) override {
    // An empty type means the browser process; helper processes carry a type.
    EXPECT_TRUE(type.empty());
    for (const auto& [name, value] : switches_) line->AppendSwitchWithValue(name, value);
  }

 private:
  std::vector<std::pair<std::string, std::string>> switches_;
  IMPLEMENT_REFCOUNTING(TestApp);
};

// The engine is not started in SetUp, so a test can first set hooks, the view rectangle or
// exposeBridge_. Each test calls Start or StartWith itself.
class EngineBrowserTest : public ::testing::Test {
 protected:
  void Start(std::vector<std::pair<std::string, std::string>> switches = {}) {
    StartWith(new TestApp(std::move(switches)));
  }
  // For a test with its own CefApp. A failed ASSERT leaves only this function, not the test body,
  // so a caller that cannot go on has to check HasFatalFailure.
  void StartWith(CefRefPtr<CefApp> app) {
    // Read once, before the engine starts; changing the flag later has no effect.
    if (exposeBridge_) {
      ASSERT_TRUE(CefRegisterExtension("test/expose_bridge", kExposeBridge, nullptr));
    }
    ASSERT_TRUE(CefInitialize(EngineArgs(), EngineSettings(), app, nullptr));
    // Set only after success, so TearDown does not shut down an engine that never started.
    started_ = true;
  }
  void TearDown() override {
    // The client holds references to browsers and messages. Dropping it first keeps the fixture
    // from holding them through CefShutdown.
    client_ = nullptr;
    if (started_) CefShutdown();
  }

  // A windowless browser at the url, size of the client's view rectangle.
  void Open(const std::string& url) {
    CefWindowInfo info;
    info.SetAsWindowless(0);
    ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client_, url, CefBrowserSettings(), nullptr, nullptr));
    // The lock is taken anew for each poll, which lets OnAfterCreated in between. The wait is for
    // the client's first browser: with one already stored it ends at once.
    ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->browser != nullptr; }); }));
  }
  // Returns a new reference taken under the lock; null before the first browser exists.
  CefRefPtr<CefBrowser> Browser() { return client_->Locked([&] { return client_->browser; }); }

  // A test of what a page can reach clears this before starting.
  bool exposeBridge_ = true;
  // Declared before server_, so the server process starts with the scratch HOME in its environment
  // and ends before the folder's owner is destroyed.
  ScratchHome home_;
  TestServer server_;
  CefRefPtr<RecordingClient> client_ = new RecordingClient();
  bool started_ = false;
};

}  // namespace cefengine::testing
