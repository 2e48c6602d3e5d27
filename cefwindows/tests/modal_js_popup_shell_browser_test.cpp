// The modal popup shell around a real popup browser of the engine, owned by a foreign X11 window.
// Run once at the X server's 96 DPI and once with Xft.dpi at 144 (see CMakeLists.txt): the popup's
// inside is scaled, its position is not.
#include "cefwindows/shell/modal_js_popup_shell.h"

#include <cstdlib>
#include <optional>
#include <string>

#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include "cef/engine/tests/support/engine_browser_test.h"
#include "platform/gui/testing/x11_test_display.h"
#include "platform/gui/window_activation.h"
#include "platform/gui/window_enable.h"
#include "platform/gui/window_geometry.h"
#include "platform/gui/window_visibility.h"

namespace cefwindows::shell {
namespace {

using namespace cefengine::testing;
using cefsetup::shell::IJsPopupShell;
using cefsetup::shell::PopupRequest;

HWND Hwnd(CefWindowHandle window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }

// The screen's DPI as the X server's resources tell Qt (Xft.dpi) while it lives; Qt reads them
// when the engine starts.
class ScopedXftDpi {
 public:
  explicit ScopedXftDpi(int dpi) : saved_(display_.String(display_.root(), "RESOURCE_MANAGER")) {
    display_.SetString(display_.root(), "RESOURCE_MANAGER", "STRING", saved_ + "Xft.dpi:\t" + std::to_string(dpi) + "\n");
  }
  ~ScopedXftDpi() {
    if (saved_.empty()) {
      display_.DeleteProperty(display_.root(), "RESOURCE_MANAGER");
    } else {
      display_.SetString(display_.root(), "RESOURCE_MANAGER", "STRING", saved_);
    }
  }

 private:
  platform::gui::testing::TestDisplay display_;
  const std::string saved_;
};

TEST_F(EngineBrowserTest, ModalPopupDisablesItsOwnerIsCentredScaledShownAfterLoadAndGivesTheOwnerBack) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (scripts/test starts Xvfb)";
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const char* asked = std::getenv("BRIMLOW_TEST_XFT_DPI");
  const int dpi = asked ? std::atoi(asked) : 96;
  std::optional<ScopedXftDpi> screenDpi;
  if (asked) screenDpi.emplace(dpi);
  HostWindow owner(300, 200, 800, 600);
  const HWND parent = Hwnd(owner.id());
  Start();
  client_->viewRect = {0, 0, 400, 300};
  Open(server_.Url("/green"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));

  QImage big(32, 32, QImage::Format_ARGB32);
  big.fill(Qt::red);
  ModalJsPopupShellFactory factory(big, big.scaled(16, 16));
  std::shared_ptr<IJsPopupShell> shell;
  RunOnUiAndWait([&] {
    struct Case {
      PopupRequest request;
      bool allowed;
    };
    const Case cases[] = {
        {{parent, true, false}, true},
        {{parent, false, false}, false},
        {{parent, true, true}, false},
        {{nullptr, true, false}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(factory.CanOpenPopup(c.request), c.allowed) << c.request.hasSize;
    shell = factory.CreatePopupShell();
  });
  int closedWith = -1;  // TID_UI
  RunOnUiAndWait([&] { shell->DoOnClose([&](bool result) { closedWith = result; }); });

  std::optional<CefWindowInfo> opened;  // guarded by the client's mutex
  const std::u16string url = CefString(server_.Url("/green")).ToString16();
  client_->onPopup = [&](const CefString&, const CefPopupFeatures&, CefWindowInfo& info, cef_window_open_disposition_t) {
    info.style = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS | WS_VISIBLE;
    shell->BeforePopupOpen(info, parent, url);
    client_->Locked([&] { opened = info; });
    return false;
  };
  Browser()->GetMainFrame()->ExecuteJavaScript("window.open('/green', '', 'width=400,height=300');", "", 0);
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->popups.size() == 1; }); }, 10s));

  // The window was asked for hidden, owned, framed as a dialog, without sizing, centred over the
  // owner's 800x600 by the unscaled 400x300.
  client_->Locked([&] {
    EXPECT_EQ(opened->style & (WS_VISIBLE | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
    EXPECT_EQ(opened->style & WS_CAPTION, WS_CAPTION);
    EXPECT_EQ(opened->ex_style & WS_EX_DLGMODALFRAME, WS_EX_DLGMODALFRAME);
    EXPECT_EQ(opened->parent_window, owner.id());
    EXPECT_EQ(opened->x, 300 + 200);
    EXPECT_EQ(opened->y, 200 + 150);
  });
  EXPECT_FALSE(IsWindowEnabled(parent));
  RunOnUiAndWait([&] {
    EXPECT_FALSE(factory.CanOpenPopup({parent, true, false})) << "a disabled owner gets no second popup";
    EXPECT_EQ(shell->GetPopupUrl(), url);
  });

  const CefRefPtr<CefBrowser> popup = client_->Locked([&] { return client_->popups.back(); });
  HWND window = nullptr;
  RunOnUiAndWait([&] {
    window = Hwnd(popup->GetHost()->GetWindowHandle());
    shell->OnPopupCreated(window);
  });
  EXPECT_FALSE(IsWindowVisible(window)) << "hidden until its page has loaded";
  RunOnUiAndWait([&] { shell->OnPopupLoaded(); });
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(window) != FALSE; }, 10s));

  // Qt hands a hidden window's new size to the X server when it shows it.
  RECT client{};
  EXPECT_TRUE(WaitFor([&] {
    return GetClientRect(window, &client) && client.right == 400 * dpi / 96 && client.bottom == 300 * dpi / 96;
  }, 10s)) << client.right << "x" << client.bottom;
  RECT placed{};
  ASSERT_TRUE(GetWindowRect(window, &placed));
  EXPECT_EQ(placed.left, 500);
  EXPECT_EQ(placed.top, 350);

  // For people to look at: the green popup over its black owner.
  std::this_thread::sleep_for(1s);
  RunOnUiAndWait([&] {
    const auto file = ArtifactDir() / ("modal-popup-" + std::to_string(dpi) + "dpi.png");
    EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0, 200, 100, 1000, 800).save(QString::fromStdString(file.string())));
  });

  RunOnUiAndWait([&] { shell->OnPopupClosed(); });
  EXPECT_TRUE(IsWindowEnabled(parent));
  EXPECT_EQ(GetFocus(), parent);
  RunOnUiAndWait([&] { EXPECT_EQ(closedWith, 1); });
  popup->GetHost()->CloseBrowser(true);
}

}  // namespace
}  // namespace cefwindows::shell
