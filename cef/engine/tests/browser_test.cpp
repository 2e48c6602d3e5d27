// The engine against real pages: navigation, authentication, popups, rendering, the engine's life.
// Off screen unless a test embeds into an X11 window.
#include "cef/engine/tests/support/engine_browser_test.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QWidget>
#include <algorithm>
#include <iterator>
#include <optional>

namespace {

using namespace cefengine::testing;
using namespace std::chrono_literals;

TEST_F(EngineBrowserTest, LoadEndReportsTheHttpStatus) {
  Start();
  const std::string url = server_.Url("/green");
  Open(url);
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([&](const auto& l) { return l.status == 200; }); }));
  client_->Locked([&] {
    ASSERT_EQ(client_->loads.size(), 1u);
    EXPECT_EQ(client_->loads[0].url, CefString(url));
    ASSERT_FALSE(client_->browses.empty());
    EXPECT_EQ(client_->browses[0].transition & TT_SOURCE_MASK, TT_EXPLICIT);
    EXPECT_TRUE(client_->browses[0].isMain);
  });
  Browser()->GetMainFrame()->LoadURL(server_.Url("/missing"));
  EXPECT_TRUE(WaitFor([&] { return client_->LoadedWith([&](const auto& l) { return l.status == 404; }); }));
}

// Pages that never come are load errors, whatever error page the engine shows instead.
TEST_F(EngineBrowserTest, PagesThatNeverComeAreLoadErrors) {
  Start();
  const struct {
    std::string url;
    cef_errorcode_t error;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(RefusedPort()) + "/", ERR_CONNECTION_REFUSED},
      {server_.Url("/loop"), ERR_TOO_MANY_REDIRECTS},
      {"http://127.0.0.1:1/", ERR_UNSAFE_PORT},
  };
  // The failed loads so far; the error pages' own load ends come after them.
  const auto errors = [&] {
    std::vector<RecordingClient::Load> failed;
    client_->Locked([&] {
      std::copy_if(client_->loads.begin(), client_->loads.end(), std::back_inserter(failed),
                   [](const auto& l) { return l.error != 0; });
    });
    return failed;
  };
  Open(cases[0].url);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].url);
    if (i > 0) Browser()->GetMainFrame()->LoadURL(cases[i].url);
    ASSERT_TRUE(WaitFor([&] { return errors().size() > i; }));
    EXPECT_EQ(errors()[i].error, cases[i].error);
    EXPECT_EQ(errors()[i].url, CefString(cases[i].url));
  }
}

TEST_F(EngineBrowserTest, BeforeBrowseCancelsALinkClick) {
  Start();
  client_->cancelBrowse = [](CefRefPtr<CefRequest> r) { return (r->GetTransitionType() & TT_SOURCE_MASK) == TT_LINK; };
  Open(server_.Url("/link"));
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->loads.size() >= 2; }); }));
  // The page asked after the cancel: a navigation that went through would have left it by then.
  Browser()->GetMainFrame()->ExecuteJavaScript("__cefBridge.send('at', [{t: 5, v: location.href}]);", "", 0);
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return !client_->messages.empty(); }); }));
  client_->Locked([&] {
    EXPECT_EQ(client_->messages[0]->GetArgumentList()->GetString(0), CefString(server_.Url("/link")));
    EXPECT_EQ(client_->browses[1].url, CefString(server_.Url("/green")));
    EXPECT_EQ(client_->browses[1].transition & TT_SOURCE_MASK, TT_LINK);
    EXPECT_TRUE(client_->browses[1].userGesture);
    // As with a cancel in the engine's usual form, the cancelled load ends with ERR_ABORTED.
    ASSERT_EQ(client_->loads.size(), 2u);
    EXPECT_EQ(client_->loads[0].url, CefString(server_.Url("/link")));
    EXPECT_EQ(client_->loads[1].error, ERR_ABORTED);
  });
  EXPECT_EQ(Browser()->GetMainFrame()->GetURL(), CefString(server_.Url("/link")));
}

// What the engine tells of a navigation: a server redirect keeps the first request's transition, a
// link click in a sub-frame is a manual sub-frame navigation.
TEST_F(EngineBrowserTest, NavigationsReportRedirectsAndSubFrameClicks) {
  Start();
  Open(server_.Url("/redirect"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  client_->Locked([&] {
    ASSERT_EQ(client_->browses.size(), 2u);
    EXPECT_FALSE(client_->browses[0].isRedirect);
    EXPECT_EQ(client_->browses[1].url, CefString(server_.Url("/green")));
    EXPECT_TRUE(client_->browses[1].isRedirect);
    EXPECT_EQ(client_->browses[1].transition & TT_SOURCE_MASK, TT_EXPLICIT);
  });
  Browser()->GetMainFrame()->LoadURL(server_.Url("/framed-link"));
  ASSERT_TRUE(WaitFor([&] {
    return client_->Locked([&] {
      return client_->browses.size() > 4 && client_->browses.back().url == CefString(server_.Url("/green"));
    });
  }));
  client_->Locked([&] {
    EXPECT_FALSE(client_->browses.back().isMain);
    EXPECT_EQ(client_->browses.back().transition & TT_SOURCE_MASK, TT_MANUAL_SUBFRAME);
  });
}

// A middle click on a link goes to the request handler as a new tab, made by the user, and opens no popup.
TEST_F(EngineBrowserTest, MiddleClickOpensTheLinkFromTab) {
  Start();
  client_->viewRect = {0, 0, 400, 300};
  std::atomic<bool> popup = false;
  client_->onPopup = [&](const CefString&, const CefPopupFeatures&, CefWindowInfo&, cef_window_open_disposition_t) {
    popup = true;
    return true;
  };
  Open(server_.Url("/big-link"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  CefMouseEvent at;
  at.x = 100;
  at.y = 100;
  ASSERT_TRUE(WaitFor([&] {  // the page takes input once its first frame is up
    if (client_->Locked([&] { return !client_->tabOpens.empty(); })) return true;
    Browser()->GetHost()->SendMouseClickEvent(at, MBT_MIDDLE, false, 1);
    Browser()->GetHost()->SendMouseClickEvent(at, MBT_MIDDLE, true, 1);
    std::this_thread::sleep_for(300ms);
    return false;
  }));
  client_->Locked([&] {
    const auto& [url, disposition, gesture] = client_->tabOpens[0];
    EXPECT_EQ(url, CefString(server_.Url("/green")));
    EXPECT_TRUE(disposition == WOD_NEW_BACKGROUND_TAB || disposition == WOD_NEW_FOREGROUND_TAB) << disposition;
    EXPECT_TRUE(gesture);
  });
  EXPECT_FALSE(popup.load());
}

TEST_F(EngineBrowserTest, ServerAndProxyAuthenticationReachTheHandler) {
  TestServer proxy;
  Start({{"proxy-server", "127.0.0.1:" + std::to_string(proxy.port())}, {"proxy-bypass-list", "<-loopback>"}});
  std::vector<std::tuple<bool, CefString, int, CefString>> asked;
  client_->onAuth = [&](bool isProxy, const CefString& host, int port, const CefString& realm,
                        CefRefPtr<CefAuthCallback> callback) {
    asked.emplace_back(isProxy, host, port, realm);
    // Answered later from another thread, as a dialog on another thread would.
    std::thread([callback, isProxy] {
      std::this_thread::sleep_for(100ms);
      isProxy ? callback->Continue("puser", "psecret") : callback->Continue("user", "secret");
    }).detach();
    return true;
  };
  Open("http://proxied.test/auth");
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status != 0 || l.error != 0; }); }));
  RunOnUiAndWait([&] {
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], std::make_tuple(true, CefString("127.0.0.1"), proxy.port(), CefString("proxy")));
    EXPECT_EQ(asked[1], std::make_tuple(false, CefString("proxied.test"), 80, CefString("server")));
  });
  client_->Locked([&] { EXPECT_EQ(client_->loads[0].status, 200); });
}

// A proxy chosen by a PAC script: the engine names the asking proxy's host but not its port, and
// makes none up.
TEST_F(EngineBrowserTest, AProxyChosenByAPacScriptAsksWithAnUnknownPort) {
  TestServer proxy;
  const std::string pac = "function FindProxyForURL(url, host) { return 'PROXY 127.0.0.1:" +
                          std::to_string(proxy.port()) + "'; }";
  Start({{"proxy-pac-url", "data:application/x-ns-proxy-autoconfig;base64," +
                               QByteArray::fromStdString(pac).toBase64().toStdString()},
         {"proxy-bypass-list", "<-loopback>"}});
  std::vector<std::tuple<bool, CefString, int>> asked;
  client_->onAuth = [&](bool isProxy, const CefString& host, int port, const CefString&,
                        CefRefPtr<CefAuthCallback> callback) {
    asked.emplace_back(isProxy, host, port);
    callback->Continue("puser", "psecret");
    return true;
  };
  Open("http://proxied.test/green");
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status != 0 || l.error != 0; }); }));
  RunOnUiAndWait([&] {
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], std::make_tuple(true, CefString("127.0.0.1"), 0));
  });
  client_->Locked([&] { EXPECT_EQ(client_->loads[0].status, 200); });
}

TEST_F(EngineBrowserTest, CancelledAuthenticationShowsTheServersAnswer) {
  Start();
  client_->onAuth = [](bool, const CefString&, int, const CefString&, CefRefPtr<CefAuthCallback> callback) {
    callback->Cancel();
    return true;
  };
  Open(server_.Url("/auth"));
  EXPECT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 401; }); }));
}

TEST_F(EngineBrowserTest, BrowserClosedWhileItsAuthenticationWaitsClosesCleanly) {
  Start();
  std::atomic<bool> asked = false;
  client_->onAuth = [&](bool, const CefString&, int, const CefString&, CefRefPtr<CefAuthCallback>) {
    asked = true;
    return true;  // never answered
  };
  Open(server_.Url("/auth"));
  ASSERT_TRUE(WaitFor([&] { return asked.load(); }));
  Browser()->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->closed; }); }));
}

// The page's dialogs that are showing, and their texts; the texts must be plain.
std::vector<std::string> PageDialogTexts() {
  std::vector<std::string> texts;
  RunOnUiAndWait([&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box || !box->isVisible()) continue;
      EXPECT_EQ(box->textFormat(), Qt::PlainText);
      texts.push_back(box->text().toStdString());
    }
  });
  return texts;
}

// A page's dialog holds neither the engine's thread nor its browser: another browser loads while it
// is up, a navigation dismisses it and goes on, and a browser closed under it ends cleanly.
TEST_F(EngineBrowserTest, PageDialogsGiveWayToNavigationsAndTheClose) {
  Start();
  // Alerts again and again; the engine does not wait for them, so a loop of its own would only spin.
  const std::string alerts = "data:text/html,<script>setInterval(() => alert('<b>again</b>'), 5)</script>";
  const std::vector<std::string> oneDialog{"<b>again</b>"};
  Open(alerts);
  ASSERT_TRUE(WaitFor([&] { return PageDialogTexts() == oneDialog; }));

  CefRefPtr<RecordingClient> other = new RecordingClient();
  CefWindowInfo info;
  info.SetAsWindowless(0);
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, other, server_.Url("/green"), CefBrowserSettings(), nullptr, nullptr));
  EXPECT_TRUE(WaitFor([&] { return other->LoadedWith([](const auto& l) { return l.status == 200; }); }))
      << "another browser loads while the dialog is up";

  Browser()->GetMainFrame()->LoadURL(server_.Url("/green"));
  EXPECT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }))
      << "the navigation dismissed the dialog";
  EXPECT_TRUE(PageDialogTexts().empty());

  Browser()->GetMainFrame()->LoadURL(alerts);
  ASSERT_TRUE(WaitFor([&] { return PageDialogTexts() == oneDialog; }));
  Browser()->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->closed; }); }));
  EXPECT_TRUE(WaitFor([&] { return PageDialogTexts().empty(); }));

  other->Locked([&] { return other->browser; })->GetMainFrame()->LoadURL(server_.Url("/missing"));
  EXPECT_TRUE(WaitFor([&] { return other->LoadedWith([](const auto& l) { return l.status == 404; }); }))
      << "the engine goes on";
  other->Locked([&] { return other->browser; })->GetHost()->CloseBrowser(true);
  EXPECT_TRUE(WaitFor([&] { return other->Locked([&] { return other->closed; }); }));
}

TEST_F(EngineBrowserTest, PageClosingItsWindowClosesTheBrowser) {
  Start();
  Open(server_.Url("/green"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  Browser()->GetMainFrame()->ExecuteJavaScript("window.close();", "", 0);
  EXPECT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->closed; }); }));
  EXPECT_FALSE(Browser()->IsValid());
}

TEST_F(EngineBrowserTest, KilledRendererIsReported) {
  Start();
  Open(server_.Url("/green"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  pid_t renderer = 0;
  // Renderers are forked by a zygote helper and keep its command line: the helper whose parent is
  // another helper.
  for (const auto& p : Descendants()) {
    if (p.parent != getpid() && p.commandLine.find("--type=") != std::string::npos) renderer = p.pid;
  }
  ASSERT_NE(renderer, 0);
  ASSERT_EQ(kill(renderer, SIGKILL), 0);
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return !client_->terminations.empty(); }); }));
  client_->Locked([&] { EXPECT_EQ(client_->terminations[0], TS_PROCESS_WAS_KILLED); });
}

// The engine's processes write to the host's standard error; with logging off only a fatal error may.
TEST_F(EngineBrowserTest, WithLoggingOffEveryEngineProcessLogsOnlyFatalErrors) {
  Start();
  Open(server_.Url("/green"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  int helpers = 0;
  for (const auto& p : Descendants()) {
    if (p.commandLine.find("--type=") == std::string::npos) continue;  // the test's own server
    ++helpers;
    EXPECT_NE(p.commandLine.find("--log-level=3"), std::string::npos) << p.commandLine;
  }
  EXPECT_GE(helpers, 2) << "a zygote and a renderer at least";
}

// Right-clicks the page and reports whether a menu popped up.
bool RightClickShowsMenu(RecordingClient& client) {
  CefRefPtr<CefBrowser> browser = client.Locked([&] { return client.browser; });
  CefMouseEvent at;
  at.x = 100;
  at.y = 100;
  // The page takes input once its first frame is up, shortly after its load ends: click until then.
  EXPECT_TRUE(WaitFor([&] {
    if (client.Locked([&] { return client.menus > 0; })) return true;
    browser->GetHost()->SendMouseClickEvent(at, MBT_RIGHT, false, 1);
    browser->GetHost()->SendMouseClickEvent(at, MBT_RIGHT, true, 1);
    std::this_thread::sleep_for(300ms);
    return false;
  }));
  bool shown = false;
  WaitFor([&] {
    RunOnUiAndWait([&] { shown = QApplication::activePopupWidget() != nullptr; });
    return shown;
  }, 2s);
  return shown;
}

// The keyboard handler's answers decide whether a key reaches the page: OnPreKeyEvent's true
// always takes it; OnKeyEvent's true only takes a keyboard shortcut, which a press of a browser
// command (F5, reload) arrives marked as and which the handler may mark or unmark.
TEST_F(EngineBrowserTest, KeyboardHandlerTakesKeysAndShortcutsFromThePage) {
  Start();
  client_->viewRect = {0, 0, 400, 300};
  Open(server_.Url("/green"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  Browser()->GetMainFrame()->ExecuteJavaScript(
      "document.addEventListener('keydown', (e) => __cefBridge.send('key', [{t: 5, v: e.key}]));", "", 0);
  Browser()->GetHost()->SetFocus(true);

  // The keys the page saw, the marker Z excluded, once Z has arrived after them.
  const auto pageKeys = [&] {
    std::vector<std::string> keys;
    const bool marked = WaitFor([&] {
      return client_->Locked([&] {
        keys.clear();
        for (const auto& m : client_->messages) {
          if (m->GetName() == CefString("key")) keys.push_back(m->GetArgumentList()->GetString(0).ToString());
        }
        return !keys.empty() && keys.back() == "z";
      });
    }, 10s);
    EXPECT_TRUE(marked) << "the marker key reached the page";
    if (marked) keys.pop_back();
    return keys;
  };
  const auto press = [&](int key, const QString& text) {
    RunOnUiAndWait([&] {
      for (QWidget* w : QApplication::allWidgets()) {
        if (!w->inherits("QWebEngineView") || !w->focusProxy()) continue;
        QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, text);
        QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, text);
        QApplication::sendEvent(w->focusProxy(), &down);
        QApplication::sendEvent(w->focusProxy(), &up);
      }
    });
  };
  press(Qt::Key_Z, "z");  // the page takes input once its first frame is up
  ASSERT_TRUE(WaitFor([&] {
    if (client_->Locked([&] { return !client_->messages.empty(); })) return true;
    press(Qt::Key_Z, "z");
    std::this_thread::sleep_for(300ms);
    return false;
  }));
  pageKeys();

  enum class Mark { kLeave, kSet, kClear };
  const struct {
    const char* what;
    int key;
    const char* text;
    bool shortcutArrives;
    bool preTakes;
    Mark mark;
    bool pageSees;
  } cases[] = {
      {"a browser command taken in OnKeyEvent", Qt::Key_F5, "", true, false, Mark::kLeave, false},
      {"a character taken in OnKeyEvent", Qt::Key_A, "a", false, false, Mark::kLeave, true},
      {"a character the handler marks as a shortcut", Qt::Key_A, "a", false, false, Mark::kSet, false},
      {"a browser command the handler unmarks", Qt::Key_F5, "", true, false, Mark::kClear, true},
      {"any key taken in OnPreKeyEvent", Qt::Key_A, "a", false, true, Mark::kLeave, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const int virtualKey = c.key == Qt::Key_F5 ? 0x74 : 0x41;
    std::atomic<int> arrivedMarked = -1;
    client_->onPreKey = [&](const CefKeyEvent& e, bool* shortcut) {
      if (e.windows_key_code != virtualKey || e.type != KEYEVENT_RAWKEYDOWN) return false;
      arrivedMarked = *shortcut;
      if (c.mark != Mark::kLeave) *shortcut = c.mark == Mark::kSet;
      return c.preTakes;
    };
    client_->onKey = [&](const CefKeyEvent& e) { return e.windows_key_code == virtualKey; };
    client_->Locked([&] { client_->messages.clear(); });
    press(c.key, c.text);
    press(Qt::Key_Z, "z");
    const std::vector<std::string> seen = pageKeys();
    EXPECT_EQ(arrivedMarked.load(), c.shortcutArrives ? 1 : 0);
    EXPECT_EQ(!seen.empty(), c.pageSees) << (seen.empty() ? "" : seen[0]);
  }
}

TEST_F(EngineBrowserTest, ContextMenuEmptiedByTheHandlerIsNotShown) {
  Start();
  client_->viewRect = {0, 0, 400, 300};
  client_->onMenu = [](CefRefPtr<CefMenuModel> model) {
    EXPECT_GT(model->GetCount(), 0u);
    model->Clear();
  };
  Open(server_.Url("/menu"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  EXPECT_FALSE(RightClickShowsMenu(*client_));
}

TEST_F(EngineBrowserTest, ContextMenuLeftAloneIsShown) {
  Start();
  client_->viewRect = {0, 0, 400, 300};
  Open(server_.Url("/menu"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  EXPECT_TRUE(RightClickShowsMenu(*client_));
}

TEST_F(EngineBrowserTest, WindowlessBrowserPaintsBgraFramesOfItsViewSize) {
  Start();
  client_->viewRect = {0, 0, 320, 200};
  Open(server_.Url("/red"));
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->centerPixel == 0xFFFF0000u; }); }));
  client_->Locked([&] {
    EXPECT_EQ(client_->paintedSize.width, 320);
    EXPECT_EQ(client_->paintedSize.height, 200);
    client_->viewRect = {0, 0, 160, 90};
  });
  Browser()->GetHost()->WasResized();  // from this thread, not the engine's
  EXPECT_TRUE(WaitFor([&] {
    return client_->Locked([&] { return client_->paintedSize.width == 160 && client_->paintedSize.height == 90; });
  }));
}

// Left at its default background, a windowless page without content paints nothing: all zero.
TEST_F(EngineBrowserTest, EmptyWindowlessPageIsTransparent) {
  Start();
  client_->viewRect = {0, 0, 120, 80};
  Open(server_.Url("/empty"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  const int paintsAtLoad = client_->Locked([&] { return client_->paints; });
  Browser()->GetHost()->Invalidate(PET_VIEW);
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->paints > paintsAtLoad; }); }));
  client_->Locked([&] { EXPECT_EQ(client_->centerPixel, 0u); });
}

TEST_F(EngineBrowserTest, DiskCacheStaysUnderTheSettingsPaths) {
  CefSettings settings = EngineSettings();
  settings.cache_path = (home_.root() / "cache-root").string();
  settings.user_data_path = (home_.root() / "user-data").string();
  ASSERT_TRUE(CefInitialize(EngineArgs(), settings, nullptr, nullptr));
  started_ = true;
  Open(server_.Url("/green"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  CefShutdown();
  started_ = false;
  const auto filesUnder = [](const std::filesystem::path& dir) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec); !ec && it != std::filesystem::end(it); ++it) {
      // The system's GL driver keeps its own shader cache; it is not the engine's.
      n += it->is_regular_file() && it->path().string().find("mesa_shader_cache") == std::string::npos;
    }
    return n;
  };
  EXPECT_GT(filesUnder(home_.root() / "cache-root") + filesUnder(home_.root() / "user-data"), 0u);
  for (const char* elsewhere : {"home", "data", "cache", "config"}) {
    EXPECT_EQ(filesUnder(home_.root() / elsewhere), 0u) << elsewhere;
  }
}

TEST_F(EngineBrowserTest, StartsOnceAndRetriesAfterAMissingPath) {
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  CefSettings broken = EngineSettings();
  broken.resources_dir_path = "/nonexistent/res/cef";
  {
    brimlowutils::testing::LogCapture log;  // the application's log hears of it
    EXPECT_FALSE(CefInitialize(EngineArgs(), broken, nullptr, nullptr));
    EXPECT_EQ(log.Records(), (std::vector<brimlowutils::testing::LogRecord>{
                                 {boost::log::trivial::warning, "engine: path doesn't exist: /nonexistent/res/cef"}}));
  }
  EXPECT_FALSE(CefPostTask(TID_UI, nullptr));
  Start();
  bool onUi = false;
  RunOnUiAndWait([&] { onUi = CefCurrentlyOn(TID_UI); });
  EXPECT_TRUE(onUi);
  EXPECT_FALSE(CefCurrentlyOn(TID_UI));
  EXPECT_FALSE(CefCurrentlyOn(TID_RENDERER));
  EXPECT_EQ(CefExecuteProcess(EngineArgs(), nullptr, nullptr), -1);
  CefShutdown();
  started_ = false;
  EXPECT_FALSE(CefInitialize(EngineArgs(), EngineSettings(), nullptr, nullptr));
}

TEST_F(EngineBrowserTest, NoHelperProcessOutlivesShutdown) {
  Start();
  Open(server_.Url("/green"));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  const auto helpers = [] {
    std::size_t n = 0;
    for (const auto& p : Descendants()) n += p.commandLine.find("--type=") != std::string::npos;
    return n;
  };
  EXPECT_GT(helpers(), 0u);
  client_ = nullptr;
  CefShutdown();
  started_ = false;
  EXPECT_TRUE(WaitFor([&] { return helpers() == 0; }, 10s));
}

// Under X: a browser embedded in a window the test made, seen in a screenshot, taking keys.
TEST_F(EngineBrowserTest, EmbeddedBrowserShowsInsideTheHostWindow) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (scripts/test starts Xvfb)";
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  HostWindow host(900, 650, 640, 480);  // clear of the other display tests' windows
  Start();
  CefWindowInfo info;
  info.SetAsChild(host.id(), CefRect{0, 0, 640, 480});
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client_, server_.Url("/green"), CefBrowserSettings(), nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));

  CefWindowHandle own = 0;
  RunOnUiAndWait([&] { own = Browser()->GetHost()->GetWindowHandle(); });
  ASSERT_NE(own, 0u);
  EXPECT_EQ(host.ParentOf(own), host.id());
  // Moved from this thread, as the web view does; the window is back in place before the shot.
  EXPECT_TRUE(cefengine::SetWindowPos(own, 0, 10, 20, 300, 200, cefengine::SWP_NOZORDER));
  RunOnUiAndWait([&] {
    EXPECT_EQ(QWidget::find(static_cast<WId>(own))->geometry(), QRect(10, 20, 300, 200));
  });
  EXPECT_TRUE(cefengine::SetWindowPos(own, 0, 0, 0, 640, 480, cefengine::SWP_NOZORDER));
  EXPECT_FALSE(cefengine::SetWindowPos(host.id(), 0, 0, 0, 10, 10, cefengine::SWP_NOZORDER)) << "not a browser's";

  const std::string shot = (ArtifactDir() / "embedded_browser.png").string();
  QImage image;
  // Shot again until the page's first frames reach the screen.
  EXPECT_TRUE(WaitFor([&] {
    if (std::system(("import -window root '" + shot + "'").c_str()) != 0) return false;
    image.load(QString::fromStdString(shot));
    return !image.isNull() && (image.pixel(900 + 320, 650 + 240) & 0xFFFFFFu) == 0x00FF00u;
  }, 10s)) << "the page's green inside the host window";
  ASSERT_FALSE(image.isNull());
  EXPECT_NE(image.pixel(890, 640) & 0xFFFFFFu, 0x00FF00u) << "nothing of it outside";

  // A key typed on the X server, into the focused browser window.
  ASSERT_EQ(std::system(("xdotool windowfocus --sync " + std::to_string(own) + " key F12").c_str()), 0);
  ASSERT_TRUE(WaitFor([&] { return client_->Locked([&] { return !client_->preKeys.empty(); }); }, 10s));
  client_->Locked([&] { EXPECT_EQ(client_->preKeys[0], 0x7B); });
}

// Off screen there is no X connection behind Qt's X11 interface: a windowed browser still loads.
TEST_F(EngineBrowserTest, WindowedBrowserLoadsOffScreen) {
  Start();
  CefWindowInfo info;
  info.SetAsPopup(0, u"own window");
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client_, server_.Url("/green"), CefBrowserSettings(), nullptr, nullptr));
  EXPECT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
}

TEST_F(EngineBrowserTest, DestroyingTheHostWindowClosesItsBrowser) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (scripts/test starts Xvfb)";
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  std::optional<HostWindow> host(std::in_place, 900, 650, 320, 240);
  Start();
  CefWindowInfo info;
  info.SetAsChild(host->id(), CefRect{0, 0, 320, 240});
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client_, server_.Url("/green"), CefBrowserSettings(), nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return client_->LoadedWith([](const auto& l) { return l.status == 200; }); }));
  host.reset();  // the host destroys its window
  EXPECT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->closed; }); }, 10s));
}

// A parent gone before the browser gets to it (a host that destroyed it right after asking):
// the browser closes as it would with its parent, and no window of it ever shows.
TEST_F(EngineBrowserTest, ABrowserWhoseParentIsAlreadyGoneClosesUnshown) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (scripts/test starts Xvfb)";
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  const CefWindowHandle gone = HostWindow(900, 650, 320, 240).id();
  Start();
  CefWindowInfo info;
  info.SetAsChild(gone, CefRect{0, 0, 320, 240});
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client_, server_.Url("/green"), CefBrowserSettings(), nullptr, nullptr));
  EXPECT_TRUE(WaitFor([&] { return client_->Locked([&] { return client_->closed; }); }, 10s));
  RunOnUiAndWait([] {
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
      EXPECT_FALSE(widget->isVisible()) << widget->metaObject()->className() << " " << widget->width() << "x"
                                        << widget->height();
    }
  });
}

}  // namespace
