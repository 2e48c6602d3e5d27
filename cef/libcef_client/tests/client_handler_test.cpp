/*
 * Drives the client handler, its bare base and the off-screen render handler by calling their
 * callbacks directly, with null browsers and frames. A gmock delegate behind the handler shows
 * what is forwarded, and a menu model that is little more than an item count shows what a context
 * menu callback does to it. The fixture holds a scoped UI thread for the whole of a test, because
 * the callbacks check for TID_UI. The last test leaves the fixture out on purpose and expects the
 * process to die, which needs a build with DCHECKs.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cef/engine/tests/support/scoped_ui_thread.h"
#include "cef/libcef_client/browser/browser_window.h"

namespace cefclient::browser {
namespace {

using ::testing::_;
using ::testing::Return;

// A call without an expectation only draws a gmock warning and returns the default, false for the
// bool methods, so a test lists just the calls it is about. The handler is given a plain pointer:
// the tests declare the mock before the handler, so that the handler's reference is released
// first.
class MockDelegate : public IClientHandlerDelegate {
 public:
  MOCK_METHOD(void, OnAfterCreated, (CefRefPtr<CefBrowser>), (override));
  MOCK_METHOD(void, DoClose, (CefRefPtr<CefBrowser>), (override));
  MOCK_METHOD(void, OnBeforeClose, (CefRefPtr<CefBrowser>), (override));
  MOCK_METHOD(bool, OnBeforePopup,
              (CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&, const CefString&,
               cef_window_open_disposition_t, bool, const CefPopupFeatures&, CefWindowInfo&, CefRefPtr<CefClient>&,
               CefBrowserSettings&, bool*),
              (override));
  MOCK_METHOD(void, OnTitleChange, (CefRefPtr<CefBrowser>, const CefString&), (override));
  MOCK_METHOD(void, OnFullscreenModeChange, (CefRefPtr<CefBrowser>, bool), (override));
  MOCK_METHOD(bool, OnConsoleMessage, (CefRefPtr<CefBrowser>, cef_log_severity_t, const CefString&, const CefString&, int),
              (override));
  MOCK_METHOD(bool, OnProcessMessageReceived,
              (CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefProcessId, CefRefPtr<CefProcessMessage>), (override));
  MOCK_METHOD(void, OnRenderViewReady, (CefRefPtr<CefBrowser>), (override));
  MOCK_METHOD(void, OnRenderProcessTerminated, (CefRefPtr<CefBrowser>, cef_termination_status_t), (override));
  MOCK_METHOD(bool, OnBeforeBrowse, (CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, CefRefPtr<CefRequest>, bool, bool),
              (override));
  MOCK_METHOD(bool, GetAuthCredentials,
              (CefRefPtr<CefBrowser>, const CefString&, bool, const CefString&, int, const CefString&, const CefString&,
               CefRefPtr<CefAuthCallback>),
              (override));
  MOCK_METHOD(bool, OnOpenURLFromTab,
              (CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, const CefString&, cef_window_open_disposition_t, bool),
              (override));
  MOCK_METHOD(void, OnLoadEnd, (CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int), (override));
  MOCK_METHOD(void, OnLoadError,
              (CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, cef_errorcode_t, const CefString&, const CefString&),
              (override));
  MOCK_METHOD(bool, OnPreKeyEvent, (CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle, bool*), (override));
  MOCK_METHOD(bool, OnKeyEvent, (CefRefPtr<CefBrowser>, const CefKeyEvent&, CefEventHandle), (override));
};

// A menu of plain items.
class Menu final : public CefMenuModel {
 public:
  explicit Menu(std::size_t n) : items_(n) {}
  // The comma expression empties the menu first and then yields true as the result.
  bool Clear() override { return items_ = 0, true; }
  std::size_t GetCount() override { return items_; }
  int GetCommandIdAt(std::size_t i) override { return static_cast<int>(i); }
  CefString GetLabelAt(std::size_t) override { return "item"; }
  // The index is ignored because the items are all alike. The check for zero keeps the unsigned
  // count from wrapping round.
  bool RemoveAt(std::size_t) override { return items_ ? (--items_, true) : false; }

 private:
  std::size_t items_;
  // Supplies the reference count behind CefRefPtr, which deletes the menu at the last release, so
  // a Menu must be created with new.
  IMPLEMENT_REFCOUNTING(Menu);
};

// Handlers and windows are called on TID_UI: the test's thread plays it.
class ClientHandlerTest : public ::testing::Test {
  // Built before the test body and destroyed after it, so handlers local to the body are also
  // released while this thread still counts as the UI thread.
  cefengine::testing::ScopedUiThread ui_;
};
using OffscreenRenderHandlerTest = ClientHandlerTest;

// Holds the objects that OnBeforePopup takes by reference and may change, and returns its answer;
// in CEF, true cancels the popup. The final bool pointer is null, so code that wrote through it
// unchecked would crash here.
bool AskPopup(CClientHandler& handler) {
  CefWindowInfo info;
  CefRefPtr<CefClient> client;
  CefBrowserSettings settings;
  return handler.OnBeforePopup(nullptr, nullptr, "u", "", WOD_NEW_POPUP, true, CefPopupFeatures(), info, client,
                               settings, nullptr);
}

TEST_F(ClientHandlerTest, ForwardsToTheDelegateWhileItIsSet) {
  MockDelegate delegate;
  CefRefPtr<CClientHandlerStd> handler = new CClientHandlerStd(&delegate, "https://start/");
  EXPECT_EQ(handler->GetStartupUrl(), CefString("https://start/"));
  EXPECT_CALL(delegate, OnBeforePopup(_, _, _, _, _, _, _, _, _, _, _)).WillOnce(Return(true));
  EXPECT_CALL(delegate, OnBeforeBrowse(_, _, _, _, _)).WillOnce(Return(true));
  // The browser may be anything, but severity, text, source and line number must reach the
  // delegate unchanged and in this order.
  EXPECT_CALL(delegate, OnConsoleMessage(_, LOGSEVERITY_ERROR, CefString("m"), CefString("s"), 3)).WillOnce(Return(true));
  EXPECT_CALL(delegate, OnLoadEnd(_, _, 200));
  EXPECT_TRUE(AskPopup(*handler));
  EXPECT_TRUE(handler->OnBeforeBrowse(nullptr, nullptr, nullptr, true, false));
  EXPECT_TRUE(handler->OnConsoleMessage(nullptr, LOGSEVERITY_ERROR, "m", "s", 3));
  handler->OnLoadEnd(nullptr, nullptr, 200);

  // Each expectation above allows exactly one call and has had it. A popup, browse or load
  // callback that still reached the mock from here on would therefore fail the test, whatever it
  // returned.
  handler->ClearDelegate();  // later callbacks keep the engine's defaults
  EXPECT_FALSE(AskPopup(*handler));
  EXPECT_FALSE(handler->OnBeforeBrowse(nullptr, nullptr, nullptr, true, false));
  EXPECT_FALSE(handler->GetAuthCredentials(nullptr, "", false, "", 0, "", "", nullptr));
  handler->OnLoadEnd(nullptr, nullptr, 200);
}

// The delegate's DoClose returns nothing, so it is told of the close but cannot decide it. The
// handler's false tells CEF to go on with its normal close.
TEST_F(ClientHandlerTest, NeverTakesTheCloseOver) {
  MockDelegate delegate;
  CefRefPtr<CClientHandlerStd> handler = new CClientHandlerStd(&delegate, "");
  EXPECT_CALL(delegate, DoClose(_));
  EXPECT_FALSE(handler->DoClose(nullptr));
}

// In CEF a null handler getter leaves that area to the engine's default behaviour, so a getter
// that starts or stops returning null changes what the engine does. The null delegate also shows
// that the handler can be built without one.
TEST_F(ClientHandlerTest, OffersItsOwnHandlersOnly) {
  CefRefPtr<CClientHandlerStd> handler = new CClientHandlerStd(nullptr, "");
  EXPECT_NE(handler->GetLifeSpanHandler(), nullptr);
  EXPECT_NE(handler->GetContextMenuHandler(), nullptr);
  EXPECT_NE(handler->GetKeyboardHandler(), nullptr);
  EXPECT_EQ(handler->GetRenderHandler(), nullptr);
  EXPECT_EQ(handler->GetJSDialogHandler(), nullptr);
  EXPECT_EQ(handler->GetResourceRequestHandler(), nullptr);
  CefRefPtr<CBaseClientHandlerStd> bare = new CBaseClientHandlerStd();
  EXPECT_EQ(bare->GetLifeSpanHandler(), nullptr);
  EXPECT_FALSE(bare->OnProcessMessageReceived(nullptr, nullptr, PID_RENDERER, CefProcessMessage::Create("m")));
}

// The three steps share one menu of 3 items: no callback keeps 3, a callback returning false keeps
// 3, and one returning true leaves 0. The emptying step has to come last, as nothing puts the
// items back.
TEST_F(ClientHandlerTest, ContextMenuFilterDecidesWhetherTheMenuIsEmptied) {
  CefRefPtr<CClientHandlerStd> handler = new CClientHandlerStd(nullptr, "");
  CefRefPtr<Menu> menu = new Menu(3);
  handler->OnBeforeContextMenu(nullptr, nullptr, nullptr, menu);  // no filter
  EXPECT_EQ(menu->GetCount(), 3u);
  handler->SetContextMenuCallback([](auto, auto, auto, auto) { return false; });
  handler->OnBeforeContextMenu(nullptr, nullptr, nullptr, menu);
  EXPECT_EQ(menu->GetCount(), 3u);
  handler->SetContextMenuCallback([](auto, auto, auto, auto) { return true; });
  handler->OnBeforeContextMenu(nullptr, nullptr, nullptr, menu);
  EXPECT_EQ(menu->GetCount(), 0u);
}

TEST_F(OffscreenRenderHandlerTest, ViewRectFallsBackTo1280x720) {
  CefRefPtr<COffscreenRenderHandlerStd> handler = new COffscreenRenderHandlerStd(nullptr);
  // Starts with values that differ from the fallback, so the check proves that all four fields are
  // written.
  CefRect rect{1, 1, 1, 1};
  handler->GetViewRect(nullptr, rect);
  EXPECT_EQ(rect, (CefRect{0, 0, 1280, 720}));
  // One zero side is enough to discard the whole rectangle: the position 5,6 is dropped as well,
  // not just the width.
  handler->SetViewRect(5, 6, 0, 300);
  handler->GetViewRect(nullptr, rect);
  EXPECT_EQ(rect, (CefRect{0, 0, 1280, 720}));
  // The smallest size that counts, 1 by 1, is used as it is, together with its position.
  handler->SetViewRect(5, 6, 1, 1);
  handler->GetViewRect(nullptr, rect);
  EXPECT_EQ(rect, (CefRect{5, 6, 1, 1}));
}

TEST_F(OffscreenRenderHandlerTest, CapturesWaitForAPaintedFrameAndShareIt) {
  CefRefPtr<COffscreenRenderHandlerStd> handler = new COffscreenRenderHandlerStd(nullptr);
  std::vector<OsrFrame> got;
  handler->AddCapture([&](const OsrFrame& f) { got.push_back(f); });
  handler->AddCapture([&](const OsrFrame& f) { got.push_back(f); });
  // 3 by 2 pixels make 6 values of 32 bits. A frame of nothing but zeros does not count as
  // painted, so both captures stay queued.
  std::vector<std::uint32_t> blank(6, 0);
  handler->OnPaint(nullptr, PET_VIEW, {}, blank.data(), 3, 2);
  EXPECT_TRUE(got.empty());
  // Only the last pixel differs from zero, so a handler that looked at just the start of the
  // buffer would miss this frame. It answers both captures with the same content.
  std::vector<std::uint32_t> painted = {0, 0, 0, 0, 0, 0xFFFF0000u};
  handler->OnPaint(nullptr, PET_VIEW, {}, painted.data(), 3, 2);
  ASSERT_EQ(got.size(), 2u);
  for (const auto& f : got) {
    EXPECT_EQ(f.width, 3);
    EXPECT_EQ(f.height, 2);
    EXPECT_EQ(f.pixels, painted);
  }
  handler->OnPaint(nullptr, PET_VIEW, {}, painted.data(), 3, 2);
  EXPECT_EQ(got.size(), 2u) << "answered captures are gone";
}

#if BRIMLOW_DCHECK_IS_ON
// Uses plain TEST, so no scoped UI thread exists and the check fails as intended. EXPECT_DEATH
// runs the call in a child process and matches its error output against a regular expression,
// hence the escaped parentheses.
TEST(ClientHandlerThreadTest, ACallbackOffTheUiThreadIsCaught) {
  CefRefPtr<CClientHandlerStd> handler = new CClientHandlerStd(nullptr, "");
  EXPECT_DEATH(handler->OnLoadEnd(nullptr, nullptr, 200), "CefCurrentlyOn\\(TID_UI\\)");
}
#endif

}  // namespace
}  // namespace cefclient::browser
