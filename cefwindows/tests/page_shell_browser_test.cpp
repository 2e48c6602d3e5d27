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
#include <nlohmann/json.hpp>

#include "apputils/proxy_settings_storage.h"
#include "brimlowutils/testing/log_capture.h"
#include "cef/engine/tests/support/engine_browser_test.h"
#include "cef/libcef_client/browser/main_context.h"
#include "cefsetup/shell/abstract_js_popup_shell.h"
#include "cefsetup/shell/js_application_shell.h"
#include "cefwindows/shell/dialog_based_auth.h"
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
using brimlowutils::testing::LogRecord;
using libwebview::api::controller::ControlFlow;
using Severity = boost::log::trivial::severity_level;

HWND Hwnd(CefWindowHandle window) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)); }

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
  }
  return out;
}

// Whether the window asks for attention: the urgency hint of its WM_HINTS flags.
bool Urgent(const std::string& window) {
  const std::string flags = Output("xprop -id " + window + " -notype -f WM_HINTS 32c ' $0' WM_HINTS");
  unsigned long value = 0;
  return std::sscanf(flags.c_str(), "WM_HINTS %lu", &value) == 1 && (value & 256u) != 0;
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

  void Start(std::vector<std::pair<std::string, std::string>> switches = {}) {
    ASSERT_TRUE(CefInitialize(EngineArgs(), EngineSettings(), new TestApp(std::move(switches)), nullptr));
    started_ = true;
  }
  // Opens the page shell's browser (the view's unless the test made one) in the host window,
  // starting the engine unless started.
  void Open(const std::string& url) {
    if (!started_) Start();
    tweaks_.Load();
    if (!shell_) shell_ = CreatePageShell(tweaks_);
    app_ = std::dynamic_pointer_cast<cefsetup::shell::IJsApplicationShell>(shell_);
    ASSERT_NE(app_, nullptr);
    shell_->ConnectBrowserCreated([this] { ++created_; });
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
  std::shared_ptr<cefsetup::shell::IWebViewShell> shell_;
  std::shared_ptr<cefsetup::shell::IJsApplicationShell> app_;
  bool Loaded(int status) {
    std::lock_guard lock(mutex_);
    return std::find(loads_.begin(), loads_.end(), status) != loads_.end();
  }
  std::size_t LoadEnds() {
    std::lock_guard lock(mutex_);
    return loads_.size();
  }

  std::mutex mutex_;
  std::vector<int> loads_;  // the main frame's load ends, guarded by mutex_
  std::atomic<int> created_ = 0;  // browser-created signals
  bool started_ = false;
};


// Clicks a new link to `href` in the main frame (in a block of its own: a page runs this more than once).
std::string ClickLink(const std::string& href) {
  return "{ const a = document.createElement('a'); a.href = '" + href + "'; a.textContent = 'x';"
         "document.body.appendChild(a); a.click(); }";
}

bool LoggedContaining(const brimlowutils::testing::LogCapture& log, Severity severity, const std::string& text) {
  const auto records = log.Records();
  return std::any_of(records.begin(), records.end(),
                     [&](const LogRecord& r) { return r.severity == severity && r.message.find(text) != std::string::npos; });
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
  // Navigations are decided in order: once a later web link has gone out, the ones above were decided.
  Script(ClickLink("/child"));
  ASSERT_TRUE(WaitFor([&] { return OpenedUrls().size() >= 2; }, 10s));
  EXPECT_EQ(MainUrl(), page);
  EXPECT_THAT(OpenedUrls(), ::testing::UnorderedElementsAre(server_.Url("/green"), server_.Url("/child")))
      << "only the web links left the application";
  EXPECT_EQ(LoadEnds(), 1u) << "nothing else loaded";

  EXPECT_THROW(shell_->LoadURL(u""), std::invalid_argument);

  // A navigation-starting handler decides for the main frame; sub-frames pass.
  std::mutex asked;
  std::vector<std::pair<bool, std::u16string>> calls;
  shell_->SetNavigationStartingHandler([&](bool isMain, std::u16string_view url) {
    std::lock_guard lock(asked);
    calls.emplace_back(isMain, std::u16string(url));
    return isMain && url.ends_with(u"/green") ? ControlFlow::Stop : ControlFlow::Continue;
  });
  const auto called = [&](bool isMain, std::u16string_view end) {
    std::lock_guard lock(asked);
    return std::count_if(calls.begin(), calls.end(),
                         [&](const auto& c) { return c.first == isMain && c.second.ends_with(end); });
  };
  {
    std::lock_guard lock(mutex_);
    loads_.clear();
  }
  shell_->LoadURL(CefString(server_.Url("/frames")).ToString16());
  ASSERT_TRUE(WaitFor([&] { return called(false, u"/child") == 2 && Loaded(200); }, 10s)) << "both sub-frames load";
  Script(ClickLink("/green"));
  EXPECT_TRUE(WaitFor([&] { return called(true, u"/green") == 1; }, 10s));
  EXPECT_EQ(MainUrl(), server_.Url("/frames"));
  // A later link the handler lets through loads next: the stopped one never loaded before it.
  Script(ClickLink("/child"));
  ASSERT_TRUE(WaitFor([&] { return MainUrl() == server_.Url("/child") && LoadEnds() >= 2; }, 10s));
  EXPECT_EQ(LoadEnds(), 2u) << "the frames page, then the link the handler let through";
  EXPECT_EQ(OpenedUrls().size(), 2u) << "the handler's decision replaces the link rule";
}

TEST_F(PageShellBrowserTest, SizedWindowOpenIsAModalPopupOfTheApplicationWindow) {
  // The application's pages are local files: a popup follows a file link, a web one would go out.
  const fs::path pages = registry_.dir() / "pages";
  fs::create_directories(pages);
  std::ofstream(pages / "main.html") << "<html><body style='margin:0;background:#ff0000'></body></html>";
  std::ofstream(pages / "popup.html")
      << "<html><head><title>green</title></head><body style='margin:0;background:#00ff00'></body></html>";
  Open("file://" + (pages / "main.html").string());
  ASSERT_TRUE(WaitFor([&] { return Loaded(0) || Loaded(200); }));
  const HWND host = Hwnd(host_.id());
  const HWND own = app_->GetTopMostWindow();
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(app_->GetPopupParentWindow(), host);

  // Without a size, or smaller than 10 x 10, nothing opens; a new-tab request goes to the user's
  // browser instead, once for a click however many the click's handler makes, never for a script alone.
  brimlowutils::testing::LogCapture log;
  Script("window.open('popup.html', '', 'width=9,height=300'); window.open('popup.html', '', 'popup');");
  Script("document.onclick = () => { document.onclick = null;"
         " for (let i = 0; i < 5; ++i) window.open('" + server_.Url("/child") + "'); };"
         "window.open('" + server_.Url("/green") + "');");
  // Clicked only once the script ran (its window.open was refused): a click before would lend it its gesture.
  ASSERT_TRUE(WaitFor([&] { return LoggedContaining(log, Severity::warning, server_.Url("/green")); }, 10s));
  // The page takes input once its first frame is up: click until the handler ran.
  ASSERT_TRUE(WaitFor([&] {
    app_->CallWithBrowserAsync([](CefRefPtr<CefBrowser> b) {
      CefMouseEvent at;
      at.x = 400;
      at.y = 300;
      b->GetHost()->SendMouseClickEvent(at, MBT_LEFT, false, 1);
      b->GetHost()->SendMouseClickEvent(at, MBT_LEFT, true, 1);
    });
    std::this_thread::sleep_for(300ms);
    return !OpenedUrls().empty();
  }, 20s));
  // Requests are decided in order: once a later link has gone out, the click's other opens were decided.
  Script(ClickLink(server_.Url("/green")));
  ASSERT_TRUE(WaitFor([&] { return OpenedUrls().size() >= 2; }, 10s));
  EXPECT_THAT(OpenedUrls(), ::testing::UnorderedElementsAre(server_.Url("/child"), server_.Url("/green")));
  EXPECT_EQ(app_->GetTopMostWindow(), own);
  EXPECT_TRUE(IsWindowEnabled(host));

  Script("window.open('popup.html', '', 'width=400,height=300');");
  ASSERT_TRUE(WaitFor([&] { return app_->GetTopMostWindow() != own; }, 10s));
  const HWND popup = GetAncestor(app_->GetTopMostWindow(), GA_ROOT);
  EXPECT_FALSE(IsWindowEnabled(host)) << "the application window is disabled while its popup lives";
  EXPECT_EQ(app_->GetPopupParentWindow(), popup) << "a further popup would open over this one";
  ASSERT_TRUE(WaitFor([&] { return IsWindowVisible(popup) != FALSE; }, 10s)) << "shown once its page loaded";
  // One popup at a time: the page's further ones open nothing.
  Script("for (let i = 0; i < 5; ++i) window.open('popup.html', '', 'width=300,height=200');"
         "window.open('" + server_.Url("/child?after") + "');");
  // Requests are decided in order: the web one after them is refused with a warning.
  ASSERT_TRUE(WaitFor([&] { return LoggedContaining(log, Severity::warning, server_.Url("/child?after")); }, 10s));
  EXPECT_EQ(GetAncestor(app_->GetTopMostWindow(), GA_ROOT), popup);
  RECT placed{};
  ASSERT_TRUE(WaitFor([&] {
    return GetWindowRect(popup, &placed) && placed.right - placed.left == 400 && placed.bottom - placed.top == 300;
  }, 10s));
  EXPECT_EQ(placed.left, 100 + (800 - 400) / 2);
  EXPECT_EQ(placed.top, 100 + (600 - 300) / 2);
  const std::string id = std::to_string(reinterpret_cast<std::uintptr_t>(popup));
  char owner[32];
  std::snprintf(owner, sizeof owner, "0x%lx", host_.id());
  const std::string transientFor = Output("xprop -id " + id + " WM_TRANSIENT_FOR");
  EXPECT_NE(transientFor.find(owner), std::string::npos) << transientFor;
  const fs::path shot = ArtifactDir() / "page_shell_modal_popup.png";
  // The green popup over the red page, shot again until both are drawn; the popup's title is its page's.
  std::string pixels;
  EXPECT_TRUE(WaitFor([&] {
    Output("import -window root '" + shot.string() + "'");
    pixels = Output("convert '" + shot.string() + "' -format '%[pixel:p{500,400}]|%[pixel:p{150,150}]' info:");
    return pixels == "srgb(0,255,0)|srgb(255,0,0)";
  }, 10s)) << pixels;
  EXPECT_NE(Output("xprop -id " + id + " _NET_WM_NAME").find("\"green\""), std::string::npos);

  EXPECT_EQ(created_, 1) << "a popup is not the shell's own browser";

  // The window below asks for its popup: the popup is activated and asks for attention until it is
  // active again.
  SetFocus(host);
  BOOL flashed = FALSE;
  RunOnUiAndWait([&] {
    std::dynamic_pointer_cast<cefsetup::shell::JsApplicationShell>(shell_)->OnBrowserParentWindowActivate(true);
    flashed = FlashWindow(popup, TRUE);
  });
  EXPECT_TRUE(flashed);
  EXPECT_TRUE(WaitFor([&] { return GetAncestor(GetFocus(), GA_ROOT) == popup; }, 10s));
  EXPECT_TRUE(WaitFor([&] { return !Urgent(id); }, 10s)) << "the attention request ends once the popup is active";
  EXPECT_FALSE(FlashWindow(popup, FALSE));

  std::atomic<int> results = 0;
  app_->DoOnClosePopup([&](bool closed) { results += closed ? 1 : 100; });
  app_->ClosePopup([&](bool closed) { results += closed ? 1 : 100; });
  ASSERT_TRUE(WaitFor([&] { return results == 2; }, 10s)) << results;
  EXPECT_TRUE(IsWindowEnabled(host));
  EXPECT_EQ(GetFocus(), host);
  EXPECT_EQ(app_->GetTopMostWindow(), own);
  app_->DoOnClosePopup([&](bool closed) { results += closed ? 100 : 1; });  // from this thread
  EXPECT_TRUE(WaitFor([&] { return results == 3; }, 10s)) << "without popups the callback hears false";
}

// Drives the credentials dialogs the engine's UI thread shows, one action per dialog in order; the
// prompts shown are kept.
class DialogDriver {
 public:
  using Action = std::function<void(QDialog&)>;
  explicit DialogDriver(std::vector<Action> actions) : actions_(std::move(actions)) {
    RunOnUiAndWait([&] {
      timer_ = new QTimer();
      QObject::connect(timer_, &QTimer::timeout, [this] { Poll(); });
      timer_->start(50);
    });
  }
  ~DialogDriver() {
    RunOnUiAndWait([&] { delete timer_; });
  }
  std::vector<std::string> Prompts() {
    std::vector<std::string> prompts;
    RunOnUiAndWait([&] { prompts = prompts_; });
    return prompts;
  }

 private:
  void Poll() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      // Marked rather than remembered: the next dialog may take a closed one's address.
      if (!dialog || !dialog->isVisible() || dialog->property("driven").toBool() || !dialog->findChild<QLineEdit*>("45549")) {
        continue;
      }
      dialog->setProperty("driven", true);
      prompts_.push_back(dialog->findChild<QWidget*>("45545")->property("text").toString().toStdString());
      if (next_ < actions_.size()) {
        actions_[next_++](*dialog);
      } else {
        ADD_FAILURE() << "an unexpected credentials dialog";
        dialog->reject();
      }
    }
  }

  std::vector<Action> actions_;
  std::size_t next_ = 0;
  std::vector<std::string> prompts_;
  QTimer* timer_ = nullptr;
};

void Type(QDialog& dialog, const char* user, const char* password) {
  QTest::keyClicks(dialog.findChild<QLineEdit*>("45549"), user);
  QTest::keyClicks(dialog.findChild<QLineEdit*>("45548"), password);
}
void Press(QDialog& dialog, const char* id) { QTest::mouseClick(dialog.findChild<QPushButton*>(id), Qt::LeftButton); }

apputils::ProxySettings StoredProxySettings() {
  return apputils::ProxySettingsStorage(u"Software\\Brimlow Solutions\\Common\\Net", apputils::ReadProxyPassphrase())
      .Load();
}

TEST_F(PageShellBrowserTest, CredentialsDialogAnswersProxyAndServerAndStoresOnlyTheProxys) {
  TestServer proxy;
  const std::string proxyPort = std::to_string(proxy.port());
  Start({{"proxy-server", "127.0.0.1:" + proxyPort}, {"proxy-bypass-list", "<-loopback>"}});
  DialogDriver driver({
      [&](QDialog& dialog) {
        auto* ok = dialog.findChild<QPushButton*>("1");
        EXPECT_EQ(dialog.findChild<QLineEdit*>("45549")->text(), "");
        EXPECT_EQ(dialog.findChild<QLineEdit*>("45548")->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(ok->isEnabled());
        Type(dialog, "puser", "");
        EXPECT_FALSE(ok->isEnabled()) << "a user name alone is not enough";
        Type(dialog, "", "psecret");
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_TRUE(dialog.grab().save(QString::fromStdString((ArtifactDir() / "page_shell_credentials_dialog.png").string())));
        Press(dialog, "1");
      },
      [&](QDialog& dialog) {
        Type(dialog, "user", "secret");
        Press(dialog, "1");
      },
  });
  Open("http://proxied.test/auth");
  ASSERT_TRUE(WaitFor([&] { return Loaded(200); }));
  const auto prompts = driver.Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_NE(prompts[0].find("127.0.0.1:" + proxyPort), std::string::npos) << prompts[0];
  EXPECT_NE(prompts[1].find("proxied.test:80"), std::string::npos) << prompts[1];
  const apputils::ProxySettings stored = StoredProxySettings();
  EXPECT_EQ(stored.username, u"puser");
  EXPECT_EQ(stored.password, u"psecret");
}

TEST_F(PageShellBrowserTest, StoredProxyCredentialsSkipTheDialogAndCancelShowsTheServersRefusal) {
  TestServer proxy;
  const apputils::ProxySettings stored{u"puser", u"psecret", u"127.0.0.1", static_cast<std::uint16_t>(proxy.port()), 2};
  apputils::GetProxySettingsStorage().Save(stored);
  Start({{"proxy-server", "127.0.0.1:" + std::to_string(proxy.port())}, {"proxy-bypass-list", "<-loopback>"}});
  DialogDriver driver({[&](QDialog& dialog) {
    EXPECT_EQ(dialog.findChild<QLineEdit*>("45549")->text(), "") << "a server's dialog starts empty";
    Type(dialog, "user", "wrong");
    Press(dialog, "2");
  }});
  Open("http://proxied.test/auth");
  ASSERT_TRUE(WaitFor([&] { return Loaded(401); }));
  const auto prompts = driver.Prompts();
  ASSERT_EQ(prompts.size(), 1u) << "only the server asked";
  EXPECT_NE(prompts[0].find("proxied.test:80"), std::string::npos) << prompts[0];
  EXPECT_EQ(StoredProxySettings(), stored);
}

// A proxy that refuses everything: the stored login is tried once, then the dialog asks, again after
// each refusal; what was typed is not stored, and a cancel shows the proxy's refusal.
TEST_F(PageShellBrowserTest, AProxyRefusingTheStoredLoginGetsItOnceThenTheDialogEachTime) {
  TestServer proxy;
  const apputils::ProxySettings stored{u"puser", u"wrong", u"127.0.0.1", static_cast<std::uint16_t>(proxy.port()), 2};
  apputils::GetProxySettingsStorage().Save(stored);
  Start({{"proxy-server", "127.0.0.1:" + std::to_string(proxy.port())}, {"proxy-bypass-list", "<-loopback>"}});
  DialogDriver driver({
      [&](QDialog& dialog) {
        EXPECT_EQ(dialog.findChild<QLineEdit*>("45549")->text(), "puser") << "the stored user name is offered";
        Type(dialog, "", "wrong too");
        Press(dialog, "1");
      },
      [&](QDialog& dialog) { Press(dialog, "2"); },
  });
  Open("http://proxied.test/green");
  ASSERT_TRUE(WaitFor([&] { return Loaded(407); }));
  const auto prompts = driver.Prompts();
  ASSERT_EQ(prompts.size(), 2u);
  for (const auto& prompt : prompts) EXPECT_NE(prompt.find("127.0.0.1:" + std::to_string(proxy.port())), std::string::npos);
  const auto tries = nlohmann::json::parse(Output("curl -s --noproxy '*' " + proxy.Url("/proxy-tries")));
  EXPECT_EQ(tries.value("Basic cHVzZXI6d3Jvbmc=", 0), 1) << tries.dump() << ": puser:wrong, once";
  EXPECT_EQ(tries.value("Basic cHVzZXI6d3JvbmcgdG9v", 0), 1) << tries.dump() << ": puser:wrong too, once";
  EXPECT_EQ(StoredProxySettings(), stored);
}

// A login stored for one proxy while another is in use (chosen by a tweak): the proxy that asks
// gets the dialog, never the stored login, and the login entered is tied to it from then on.
TEST_F(PageShellBrowserTest, AStoredProxyLoginGoesToNoOtherProxy) {
  TestServer storedProxy, askingProxy;  // both accept the same login
  const apputils::ProxySettings stored{u"puser", u"psecret", u"127.0.0.1",
                                       static_cast<std::uint16_t>(storedProxy.port()), 0};
  apputils::GetProxySettingsStorage().Save(stored);
  Start({{"proxy-server", "127.0.0.1:" + std::to_string(askingProxy.port())}, {"proxy-bypass-list", "<-loopback>"}});
  DialogDriver driver({[&](QDialog& dialog) {
    EXPECT_EQ(dialog.findChild<QLineEdit*>("45549")->text(), "") << "another proxy's user name is not offered";
    Type(dialog, "puser", "psecret");
    Press(dialog, "1");
  }});
  Open("http://proxied.test/green");
  ASSERT_TRUE(WaitFor([&] { return Loaded(200); }));
  const auto prompts = driver.Prompts();
  ASSERT_EQ(prompts.size(), 1u) << "the asking proxy got the dialog";
  EXPECT_NE(prompts[0].find("127.0.0.1:" + std::to_string(askingProxy.port())), std::string::npos) << prompts[0];
  EXPECT_EQ(StoredProxySettings(), (apputils::ProxySettings{u"puser", u"psecret", u"127.0.0.1",
                                                             static_cast<std::uint16_t>(askingProxy.port()), 0}));
}

bool Logged(const brimlowutils::testing::LogCapture& log, const LogRecord& record) {
  const auto records = log.Records();
  return std::find(records.begin(), records.end(), record) != records.end();
}

TEST_F(PageShellBrowserTest, ConsoleAndRendererAreLoggedAndDeveloperToolsOpen) {
  registry_.Set(HKEY_LOCAL_MACHINE, u"Software\\Brimlow Solutions", u"AllowCefLogs", REG_DWORD,
                platform::testing::Dword(1));
  brimlowutils::testing::LogCapture log;
  Open(server_.Url("/console"));
  EXPECT_TRUE(WaitFor([&] {
    return Logged(log, {Severity::warning, "from JavaScript in \"" + server_.Url("/console") + "\", line 1: hello from the page"});
  }));
  // Xvfb's screen is at 96 DPI and the engine scales per screen unless told otherwise.
  EXPECT_TRUE(Logged(log, {Severity::info, "CefBrowserWindow dpi awareness: 1 (PMv2)"}));

  pid_t renderer = 0;
  for (const auto& p : Descendants()) {
    if (p.parent != getpid() && p.commandLine.find("--type=") != std::string::npos) renderer = p.pid;
  }
  ASSERT_NE(renderer, 0);
  ASSERT_EQ(kill(renderer, SIGKILL), 0);
  EXPECT_TRUE(WaitFor([&] { return Logged(log, {Severity::warning, "Render process has been killed"}); }));

  shell_->ShowDevTools();
  EXPECT_TRUE(WaitFor([&] { return !Output("xdotool search --name '^Developer Tools$'").empty(); }, 20s));

  const HWND own = app_->GetTopMostWindow();
  shell_->SetWindowVisible(false);
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(own) == FALSE; }, 10s));
  shell_->SetWindowVisible(true);
  EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(own) != FALSE; }, 10s));
}

// A popup shell that fails at one step, as a broken one would; records that it was told of its end.
class FailingPopupShell final : public cefsetup::shell::AbstractJsPopupShell {
 public:
  FailingPopupShell(bool failBeforeOpen, std::atomic<int>& closed) : failBeforeOpen_(failBeforeOpen), closed_(closed) {}
  void BeforePopupOpen(CefWindowInfo&, HWND, const std::u16string&) override {
    if (failBeforeOpen_) throw std::runtime_error("no window for you");
  }
  void OnPopupCreated(HWND) override {
    if (!failBeforeOpen_) throw std::runtime_error("cannot attach");
  }
  void OnPopupClosed() override { ++closed_; }
  void OnPopupLoaded() override {}

 private:
  const bool failBeforeOpen_;
  std::atomic<int>& closed_;
};

class FailingPopupShellFactory final : public cefsetup::shell::IJsPopupShellFactory {
 public:
  bool CanOpenPopup(const cefsetup::shell::PopupRequest& request) override {
    return request.hasSize && !request.popupPending;
  }
  std::shared_ptr<cefsetup::shell::IJsPopupShell> CreatePopupShell() override {
    return std::make_shared<FailingPopupShell>(made++ == 0, closed);
  }
  std::atomic<int> made = 0;
  std::atomic<int> closed = 0;
};

TEST_F(PageShellBrowserTest, APopupShellThatFailsLeavesNoPopupAndHearsItsEnd) {
  auto factory = std::make_shared<FailingPopupShellFactory>();
  auto holder = std::make_shared<cefsetup::shell::JsApplicationLoggerHolder>();
  holder->applicationLogger = std::make_shared<cefsetup::shell::JsApplicationDummyLogger>();
  holder->remoteCallsLogger = std::make_shared<cefsetup::binder::DummyRemoteCallsLogger>();
  holder->popupShellFactory = factory;
  holder->authDelegate = std::make_shared<DialogBasedAuth>(nullptr);
  shell_ = std::make_shared<cefsetup::shell::JsApplicationShell>(holder);
  brimlowutils::testing::LogCapture log;
  Open(server_.Url("/empty"));
  ASSERT_TRUE(WaitFor([&] { return Loaded(200); }));
  const HWND own = app_->GetTopMostWindow();

  // Failing before the window exists: refused, and no longer pending, so the next request is asked.
  Script("window.open('/green', '', 'width=400,height=300');");
  ASSERT_TRUE(WaitFor([&] { return factory->closed == 1; }, 10s));
  EXPECT_TRUE(LoggedContaining(log, Severity::error, "IJsPopupShell::BeforePopupOpen failed"));

  // Failing once the popup exists: the popup is closed again.
  Script("window.open('/green', '', 'width=400,height=300');");
  ASSERT_TRUE(WaitFor([&] { return factory->closed == 2; }, 10s));
  EXPECT_EQ(factory->made, 2);
  EXPECT_TRUE(LoggedContaining(log, Severity::error, "JsApplicationShell::OnBrowserCreated failed"));
  EXPECT_TRUE(WaitFor([&] { return app_->GetTopMostWindow() == own; }, 10s));
  EXPECT_EQ(created_, 1);
}

}  // namespace
}  // namespace cefwindows::shell
