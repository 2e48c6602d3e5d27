// The page shell as a view makes it, around a real windowed browser inside a foreign X11 window:
// link rules with a recording xdg-open first on PATH, modal popups, credentials for a real 401
// server and 407 proxy through the dialog, console and renderer logging, developer tools. Each case
// runs in its own process (the engine starts once per process); the registry and the user's
// folders are scratch ones.
#include "cefwindows/shell/page_shell_factory.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "apputils/proxy_settings_storage.h"
#include "brimlowutils/tests/log_capture.h"
#include "cef/engine/tests/engine_browser_test.h"
#include "cef/libcef_client/browser/main_context.h"
#include "cefsetup/shell/js_application_shell_interface.h"
#include "platform/gui/window_activation.h"
#include "platform/gui/window_enable.h"
#include "platform/gui/window_geometry.h"
#include "platform/gui/window_visibility.h"
#include "platform/testing/temp_registry.h"
#include "productconfig/user_tweaks.h"

namespace cefwindows::shell {
namespace {

namespace fs = std::filesystem;
using namespace cefengine::testing;
using brimlowutils::tests::LogRecord;
using libwebview::api::controller::ControlFlow;
using Severity = boost::log::trivial::severity_level;

HWND Hwnd(CefWindowHandle window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }

[[maybe_unused]] std::string Run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

class PageShellBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (scripts/test starts Xvfb)";
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    const fs::path bin = registry_.dir() / "bin";
    fs::create_directories(bin);
    std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << Opened().string() << "'\n";
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);
  }
  void TearDown() override {
    if (shell_) {
      std::atomic<bool> gone = false;
      shell_->ConnectBrowserDestroyed([&] { gone = true; });
      app_->CallWithBrowserAsync([](CefRefPtr<CefBrowser> b) {
        if (b) b->GetHost()->CloseBrowser(true);
      });
      EXPECT_TRUE(WaitFor([&] { return gone.load(); }));
      app_.reset();
      shell_.reset();
    }
    if (started_) CefShutdown();
  }

  // Starts the engine and opens the page shell's browser in the host window.
  void Open(const std::string& url, std::vector<std::pair<std::string, std::string>> switches = {}) {
    ASSERT_TRUE(CefInitialize(EngineArgs(), EngineSettings(), new TestApp(std::move(switches)), nullptr));
    started_ = true;
    tweaks_.Load();
    shell_ = CreatePageShell(tweaks_);
    app_ = std::dynamic_pointer_cast<cefsetup::shell::IJsApplicationShell>(shell_);
    ASSERT_NE(app_, nullptr);
    shell_->ConnectLoadEnd([this](const int& status) {
      std::lock_guard lock(mutex_);
      loads_.push_back(status);
    });
    shell_->CreateBrowserWindowImpl(context_, CefRect{0, 0, 800, 600}, Hwnd(host_.id()), std::nullopt, url);
    ASSERT_TRUE(WaitFor([&] { return MainUrl() != ""; }));
  }
  std::string MainUrl() {
    std::string url;
    RunOnUiAndWait([&] {
      app_->CallWithBrowserAsync([&](CefRefPtr<CefBrowser> b) { url = b ? b->GetMainFrame()->GetURL().ToString() : ""; });
    });
    return url;
  }
  void Script(const std::string& code) {
    app_->CallWithBrowserAsync([code](CefRefPtr<CefBrowser> b) { b->GetMainFrame()->ExecuteJavaScript(code, "", 0); });
  }
  fs::path Opened() const { return registry_.dir() / "opened"; }
  std::vector<std::string> OpenedUrls() const {
    std::vector<std::string> lines;
    std::ifstream in(Opened());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  platform::testing::TempRegistry registry_;  // first: it sets the environment before any thread starts
  TestServer server_;
  HostWindow host_{100, 100, 800, 600};
  productconfig::UserTweaks tweaks_;
  cefclient::browser::CMainContext context_;
  std::shared_ptr<cefsetup::webview::IWebViewShell> shell_;
  std::shared_ptr<cefsetup::shell::IJsApplicationShell> app_;
  bool Loaded(int status) {
    std::lock_guard lock(mutex_);
    return std::find(loads_.begin(), loads_.end(), status) != loads_.end();
  }

  std::mutex mutex_;
  std::vector<int> loads_;  // the main frame's load ends, guarded by mutex_
  bool started_ = false;
};


// Clicks a new link to `href` in the main frame.
std::string ClickLink(const std::string& href) {
  return "const a = document.createElement('a'); a.href = '" + href + "'; a.textContent = 'x';"
         "document.body.appendChild(a); a.click();";
}

TEST_F(PageShellBrowserTest, MainFrameLinksOpenOutsideOtherNavigationsFollowTheRules) {
  Open(server_.Url("/empty"));
  ASSERT_TRUE(WaitFor([&] { return Loaded(200); }));
  const std::string page = server_.Url("/empty");

  // A web link opens in the user's browser; the application stays where it is.
  Script(ClickLink("/green"));
  ASSERT_TRUE(WaitFor([&] { return !OpenedUrls().empty(); }, 10s));
  EXPECT_EQ(OpenedUrls(), std::vector<std::string>{server_.Url("/green")});

  // Links of other schemes open nothing; a form submission is cancelled.
  Script(ClickLink("custom:thing"));
  Script(ClickLink("javascript:void(0)"));
  Script("const f = document.createElement('form'); f.action = '/green'; document.body.appendChild(f); f.submit();");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(MainUrl(), page);
  EXPECT_EQ(OpenedUrls().size(), 1u) << "only the web link left the application";

  // A navigation-starting handler decides for the main frame; sub-frames pass.
  std::mutex asked;
  std::vector<std::pair<bool, std::u16string>> calls;
  shell_->SetNavigationStartingHandler([&](bool isMain, std::u16string_view url) {
    std::lock_guard lock(asked);
    calls.emplace_back(isMain, std::u16string(url));
    return isMain && url.ends_with(u"/green") ? ControlFlow::Stop : ControlFlow::Continue;
  });
  shell_->LoadURL(CefString(server_.Url("/frames")).ToString16());
  ASSERT_TRUE(WaitFor([&] { return MainUrl() == server_.Url("/frames"); }));
  Script(ClickLink("/green"));
  EXPECT_TRUE(WaitFor([&] {
    std::lock_guard lock(asked);
    return std::count_if(calls.begin(), calls.end(), [](const auto& c) { return !c.first; }) == 2 &&
           std::any_of(calls.begin(), calls.end(), [](const auto& c) { return c.second.ends_with(u"/green"); });
  }, 10s));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(MainUrl(), server_.Url("/frames"));
  EXPECT_EQ(OpenedUrls().size(), 1u) << "the handler's decision replaces the link rule";
}

}  // namespace
}  // namespace cefwindows::shell
