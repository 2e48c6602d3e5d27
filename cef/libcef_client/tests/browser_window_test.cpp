// Browser windows made by the main context, against pages on a loopback server. Each case runs in
// its own process: the engine starts once per process.
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include <QApplication>
#include <gtest/gtest.h>

#include "cef/engine/tests/support/browser_test_support.h"
#include "cef/libcef_client/application_bootstrapper.h"

namespace cefclient::browser {
namespace {

using namespace cefengine::testing;
using namespace std::chrono_literals;

// Records the window's events; they arrive on TID_UI, the test reads them from its thread.
class RecordingDelegate final : public IBrowserWindowDelegate {
 public:
  // Guards the vectors below, which grow on TID_UI while the test waits on its own thread.
  std::mutex mutex;
  std::vector<CefRefPtr<CefBrowser>> created, closed;
  std::vector<int> loadEnds;
  // Read without the lock, so set it before the window is created.
  bool allowPopups = false;

  // Runs f under the mutex. The plain auto return type yields a value, so no reference into the
  // vectors outlives the lock. The mutex is not recursive: f must not call Locked or Count.
  template <class F>
  auto Locked(F f) {
    std::lock_guard guard(mutex);
    return f();
  }
  std::size_t Count(std::vector<CefRefPtr<CefBrowser>>& v) { return Locked([&] { return v.size(); }); }

  void OnBrowserCreated(CefRefPtr<CefBrowser> b) override { Locked([&] { created.push_back(b); }); }
  void OnBrowserClosed(CefRefPtr<CefBrowser> b) override { Locked([&] { closed.push_back(b); }); }
  bool OnBeforePopup(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&, const CefString&,
                     cef_window_open_disposition_t, bool, const CefPopupFeatures&, CefWindowInfo&, CefRefPtr<CefClient>&,
                     CefBrowserSettings&, bool*) override {
    // True cancels the popup, hence the negation: with the default flag no popup opens.
    return !allowPopups;
  }
  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString&) override {}
  void OnFullscreenModeChange(CefRefPtr<CefBrowser>, bool) override {}
  bool OnConsoleMessage(CefRefPtr<CefBrowser>, cef_log_severity_t, const CefString&, const CefString&, int) override {
    return false;
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId,
                                CefRefPtr<CefProcessMessage>) override {
    return false;
  }
  void OnRenderViewReady(CefRefPtr<CefBrowser>) override {}
  void OnRenderProcessTerminated(CefRefPtr<CefBrowser>, cef_termination_status_t) override {}
  bool OnBeforeBrowse(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>, bool, bool) override {
    return false;
  }
  bool GetAuthCredentials(CefRefPtr<CefBrowser>, const CefString&, bool, const CefString&, int, const CefString&,
                          const CefString&, CefRefPtr<CefAuthCallback>) override {
    return false;
  }
  bool OnOpenURLFromTab(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&, cef_window_open_disposition_t,
                        bool) override {
    return false;
  }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int status) override {
    Locked([&] { loadEnds.push_back(status); });
  }
  void OnLoadError(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t, const CefString&,
                   const CefString&) override {}
  bool OnPreKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle, bool*) override { return false; }
  bool OnKeyEvent(CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle) override { return false; }
};

// Each test calls Start itself rather than having SetUp do it, because the windowed case must set
// its Qt platform before the engine starts.
class BrowserWindowTest : public ::testing::Test {
 protected:
  void Start() {
    CefSettings settings = EngineSettings();
    settings.no_sandbox = 0;  // the bootstrapper turns it on: the engine cannot start as root otherwise
    ASSERT_TRUE(bootstrapper_.Run(nullptr, settings));
    // The tests use the main context without checking it again.
    ASSERT_NE(bootstrapper_.GetMainContext(), nullptr);
  }
  void TearDown() override {
    // The window is destroyed on TID_UI while the engine still runs. A null window may mean that
    // Start failed, so the UI thread is not called then.
    if (window_) RunOnUiAndWait([&] { window_.reset(); });
  }

  // Members are destroyed from last to first, so the home, the server and the delegate outlive
  // bootstrapper_. Keep this order when adding one.
  ScratchHome home_;
  TestServer server_;
  RecordingDelegate delegate_;
  ApplicationBootstrapper bootstrapper_;  // its main context shuts the engine down last
  std::unique_ptr<IBrowserWindow> window_;
};

TEST_F(BrowserWindowTest, OffscreenCaptureOfARedPageIsRedAt1280x720) {
  Start();
  // The test sets no size here, so the 1280 by 720 checked at the end is the window's own choice.
  window_ = bootstrapper_.GetMainContext()->CreateOsrBrowserWindow(&delegate_, 0, CefBrowserSettings(),
                                                                   server_.Url("/red"), nullptr);
  // Creation is reported later, on TID_UI, so the test waits for the event before using the
  // browser.
  ASSERT_TRUE(WaitFor([&] { return delegate_.Count(delegate_.created) == 1; }));
  // The factory returns the general window interface; capturing belongs to the offscreen one.
  auto* osr = dynamic_cast<IOsrBrowserWindow*>(window_.get());
  ASSERT_NE(osr, nullptr);
  // An offscreen window refuses the menu callback, while the windowed one in the next test accepts
  // it.
  EXPECT_FALSE(window_->SetContextMenuCallback([](auto, auto, auto, auto) { return true; }));

  // The first painted frame may still be the blank page before the red one: capture until red.
  OsrFrame frame;
  // Opaque red is FF alpha, FF red, 00 green, 00 blue. It samples the first, last and middle
  // pixels: at 1280x720 the middle index is 460800 + 640 = 461440, which is row 360, column 640.
  // The empty check comes first because front and back need an element.
  const auto red = [](const OsrFrame& f) {
    return !f.pixels.empty() && f.pixels.front() == 0xFFFF0000u && f.pixels.back() == 0xFFFF0000u &&
           f.pixels[f.pixels.size() / 2 + static_cast<std::size_t>(f.width) / 2] == 0xFFFF0000u;
  };
  ASSERT_TRUE(WaitFor([&] {
    // A promise can be fulfilled only once, so each attempt makes its own. The callback holds it
    // by reference, and it stays in scope until get has returned.
    std::promise<OsrFrame> next;
    // This wait covers only the request made on TID_UI; the frame itself is awaited through the
    // future, on the test's thread.
    RunOnUiAndWait([&] { osr->CaptureNextFrame([&](const OsrFrame& f) { next.set_value(f); }); });
    frame = next.get_future().get();
    return red(frame);
  }));
  EXPECT_EQ(frame.width, 1280);
  EXPECT_EQ(frame.height, 720);
  // One entry for each pixel, 921600 in all, so rows carry no padding.
  EXPECT_EQ(frame.pixels.size(), 1280u * 720u);
}

TEST_F(BrowserWindowTest, WindowedWindowKeepsItsBrowserThroughPopupsAndFiltersMenus) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (scripts/test starts Xvfb)";
  // Qt reads this when its application object is created, so it must be set before Start. The last
  // argument replaces a value already in the environment.
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  HostWindow host(0, 0, 640, 480);
  Start();
  delegate_.allowPopups = true;
  window_ = bootstrapper_.GetMainContext()->CreateBrowserWindow(&delegate_, host.id(), CefRect{0, 0, 640, 480},
                                                                CefBrowserSettings(), server_.Url("/popup"), nullptr);
  ASSERT_TRUE(WaitFor([&] { return delegate_.Count(delegate_.created) == 2; })) << "the page and its popup";
  CefRefPtr<CefBrowser> main, popup;
  // Reading the vector on TID_UI, where the delegate fills it, needs no lock.
  RunOnUiAndWait([&] {
    main = window_->GetBrowser();
    popup = delegate_.created[1];
  });
  ASSERT_NE(main, nullptr);
  // The window must still hold the page it was opened for, not the popup that was created second.
  EXPECT_TRUE(main->IsSame(delegate_.created[0]));
  EXPECT_TRUE(popup->IsPopup());
  // The browser's native window must be a direct child of the host window.
  EXPECT_EQ(host.ParentOf(main->GetHost()->GetWindowHandle()), host.id());

  // True forces the close, so the popup's page cannot hold it up.
  popup->GetHost()->CloseBrowser(true);
  // The delegate hears about both browsers, so closed counts 1 after the popup and 2 after the
  // page.
  ASSERT_TRUE(WaitFor([&] { return delegate_.Count(delegate_.closed) == 1; }));
  RunOnUiAndWait([&] {
    EXPECT_FALSE(window_->IsClosing()) << "closing a popup is not closing the window";
    EXPECT_TRUE(window_->GetBrowser()->IsSame(main));
  });

  // Incremented in the menu callback and read from the test's thread, hence atomic.
  std::atomic<int> filtered = 0;
  RunOnUiAndWait([&] {
    EXPECT_TRUE(window_->SetContextMenuCallback([&](auto, auto, CefRefPtr<CefContextMenuParams> params, auto) {
      // Both bits must be clear: the click has to land on plain page content, with no selection
      // and no editable field.
      EXPECT_EQ(params->GetTypeFlags() & (CM_TYPEFLAG_SELECTION | CM_TYPEFLAG_EDITABLE), 0);
      ++filtered;
      // True has the menu emptied, which the popup widget check below relies on.
      return true;
    }));
  });
  CefMouseEvent at;
  at.x = 50;
  at.y = 50;
  // One click may come before the page handles input, so press and release are repeated until the
  // callback has run. It may run more than once, hence the test for more than zero.
  ASSERT_TRUE(WaitFor([&] {
    if (filtered > 0) return true;
    main->GetHost()->SendMouseClickEvent(at, MBT_RIGHT, false, 1);
    main->GetHost()->SendMouseClickEvent(at, MBT_RIGHT, true, 1);
    std::this_thread::sleep_for(300ms);
    return false;
  }));
  // A menu would appear with some delay, so its absence means something only after a pause.
  std::this_thread::sleep_for(500ms);
  RunOnUiAndWait([&] { EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "an emptied menu is not shown"; });

  // False closes without force, so the page's unload handling takes part.
  main->GetHost()->CloseBrowser(false);
  ASSERT_TRUE(WaitFor([&] { return delegate_.Count(delegate_.closed) == 2; }));
  RunOnUiAndWait([&] {
    // Unlike the popup, closing the main browser marks the window as closing and clears its
    // browser.
    EXPECT_TRUE(window_->IsClosing());
    EXPECT_EQ(window_->GetBrowser(), nullptr);
  });
}

}  // namespace
}  // namespace cefclient::browser
