// The engine started through the program's lazy context, from an installed layout. The context
// finds the engine's files next to the running program, so each case runs twice: started by the
// test runner, it builds a layout in a scratch folder (a copy of this program as bin/<name>, links
// to the staged helper, resources and locales) with a scratch registry, home and temporary folder,
// and runs its copy there on the one case; the copy, finding itself in the layout, runs the case against the real engine.
#include <QEvent>
#include <QResizeEvent>
#include <QWidget>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apputils/proxy_settings_storage.h"
#include "brimlowutils/testing/log_capture.h"
#include "cef/engine/cef_browser.h"
#include "cef/engine/native_window.h"
#include "cef/engine/tests/support/browser_test_support.h"
#include "cefsetup/bootstrap/hybrid_app_cef_context.h"
#include "cefsetup/bootstrap/proxy_resolution.h"
#include "cefsetup/tests/recording_server.h"
#include "cefsetup/utils/await_cef_thread_task.h"
#include "cefsetup/utils/cef_hacks.h"
#include "cefsetup/utils/cef_tasks.h"
#include "platform/com/apartment.h"
#include "platform/com/com.h"
#include "platform/message_loop.h"
#include "platform/testing/temp_registry.h"

extern char** environ;

namespace cefsetup::bootstrap {
namespace {

namespace fs = std::filesystem;
using cefengine::testing::WaitFor;
using cefsetup::testing::RecordingServer;
using platform::testing::TempRegistry;

constexpr char kInLayout[] = "BRIMLOW_TEST_IN_LAYOUT";
const fs::path kStage = BRIMLOW_STAGE_DIR;

// AwaitCefThreadTask's answer when the engine does not run.
void ExpectCannotPost() {
  try {
    utils::AwaitCefThreadTask([] {});
    ADD_FAILURE() << "posted while the engine does not run";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot post CEF thread task");
  }
}

fs::path ResourcesOfThisProgram() { return fs::canonical("/proc/self/exe").parent_path().parent_path() / "res" / "cef"; }

class LazyContextBrowserTest : public ::testing::Test {
 protected:
  // True in the copy in the layout. Otherwise prepares the registry with `setUp`, builds the
  // layout (without resources when asked), runs the copy and checks that its case passed.
  bool InLayout(const std::function<void(TempRegistry&)>& setUp = {}, bool withResources = true) {
    if (std::getenv(kInLayout)) return true;
    TempRegistry registry;
    if (setUp) setUp(registry);
    const fs::path bin = registry.dir() / "install" / "bin";
    fs::create_directories(bin);
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path copy = bin / self.filename();
    std::error_code linkError;
    fs::create_hard_link(self, copy, linkError);
    if (linkError) fs::copy_file(self, copy);
    fs::create_symlink(fs::canonical(kStage / "bin" / "CefSecondaryProcess"), bin / "CefSecondaryProcess");
    fs::create_directories(bin.parent_path() / "res");
    if (withResources) fs::create_directory_symlink(kStage / "res" / "cef", bin.parent_path() / "res" / "cef");
    fs::create_directories(registry.dir() / "runtime");
    fs::permissions(registry.dir() / "runtime", fs::perms::owner_all);

    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::string program = copy.string();
    char* argv[] = {program.data(), filter.data(), nullptr};
    fs::create_directories(registry.dir() / "tmp");
    std::vector<std::string> env{std::string(kInLayout) + "=1", "XDG_RUNTIME_DIR=" + (registry.dir() / "runtime").string(),
                                 "TMPDIR=" + (registry.dir() / "tmp").string()};
    for (char** e = environ; *e; ++e) {
      const std::string_view variable(*e);
      if (!variable.starts_with("XDG_RUNTIME_DIR=") && !variable.starts_with("TMPDIR=")) env.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the case failed in the layout: " << status;
    return false;
  }
};

// A windowless browser's client that keeps the page's titles.
class TitleClient final : public CefClient, public CefDisplayHandler, public CefRenderHandler {
 public:
  CefRefPtr<CefDisplayHandler> GetDisplayHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  void OnTitleChange(CefRefPtr<CefBrowser>, const CefString& title) override {
    std::lock_guard guard(mutex_);
    titles_.push_back(title.ToString());
  }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = {0, 0, 320, 200}; }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&, const void*, int, int) override {}
  bool SawTitle(const std::function<bool(const std::string&)>& match) {
    std::lock_guard guard(mutex_);
    for (const auto& t : titles_) {
      if (match(t)) return true;
    }
    return false;
  }
  std::string Titles() {
    std::lock_guard guard(mutex_);
    std::string all;
    for (const auto& t : titles_) all += "[" + t + "]";
    return all;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> titles_;
  IMPLEMENT_REFCOUNTING(TitleClient);
};

CefRefPtr<TitleClient> OpenWindowless(const std::string& url) {
  CefRefPtr<TitleClient> client = new TitleClient();
  CefWindowInfo info;
  info.SetAsWindowless(0);
  EXPECT_TRUE(CefBrowserHost::CreateBrowser(info, client, url, CefBrowserSettings(), nullptr, nullptr));
  return client;
}

TEST_F(LazyContextBrowserTest, FirstRequestStartsTheEngineAndLaterOnesReuseIt) {
  if (!InLayout()) return;
  auto context = std::make_unique<HybridAppCefContext>(ProxyOverride{ProxyOverride::WinHttp{}});
  ExpectCannotPost();  // made without starting the engine
  brimlowutils::testing::LogCapture log;
  cefclient::browser::IMainContext* first = context->GetMainContext();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(context->GetMainContext(), first);
  const std::vector<brimlowutils::testing::LogRecord> expected = {
      {boost::log::trivial::info, "CEF: user requested --winhttp-proxy-resolver option"},
      {boost::log::trivial::info, "engine: --winhttp-proxy-resolver is ignored on this platform"}};
  std::vector<brimlowutils::testing::LogRecord> proxyRecords;
  for (const auto& r : log.Records()) {
    // The engine's own parameter dump, at debug, names the switch too.
    if (r.severity >= boost::log::trivial::info && r.message.find("winhttp") != std::string::npos) proxyRecords.push_back(r);
  }
  EXPECT_EQ(proxyRecords, expected) << "the switch is asked for once and the engine says it ignores it";
  std::promise<bool> onUi;
  ASSERT_NO_THROW(utils::AwaitCefThreadTask([&] { onUi.set_value(CefCurrentlyOn(TID_UI)); }));
  EXPECT_TRUE(onUi.get_future().get());

  context.reset();  // stops the engine
  ExpectCannotPost();
  // The engine starts once per process: a later context cannot start it again.
  HybridAppCefContext later(ProxyOverride{});
  try {
    later.GetMainContext();
    ADD_FAILURE() << "started twice";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to initialize CEF");
  }
}

TEST_F(LazyContextBrowserTest, MissingResourcesFailWithThePathAndALaterRequestSucceeds) {
  if (!InLayout({}, false)) return;
  HybridAppCefContext context(ProxyOverride{});
  const fs::path resources = ResourcesOfThisProgram();
  try {
    context.GetMainContext();
    ADD_FAILURE() << "started without resources";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), "CEF path doesn't exist: " + resources.string());
  }
  fs::create_directory_symlink(kStage / "res" / "cef", resources);
  EXPECT_NE(context.GetMainContext(), nullptr);
}

// An X display that takes connections and never answers, on Linux's abstract socket of a free
// display number (the one the X client library tries first): a client's handshake waits for ever.
class SilentDisplay {
 public:
  SilentDisplay() {
    for (int number = 700 + getpid() % 200; fd_ < 0 && number < 1000; ++number) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
      std::memcpy(address.sun_path + 1, path.data(), path.size());  // sun_path[0] == 0: abstract
      const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + path.size());
      if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && ::listen(fd, 8) == 0) {
        fd_ = fd;
        name_ = ":" + std::to_string(number);
      } else {
        ::close(fd);
      }
    }
  }
  // Connections pile up in the backlog unanswered; the socket stays open as long as the process.
  const std::string& Name() const { return name_; }

 private:
  int fd_ = -1;
  std::string name_;
};

// Qt's start waits for the display, here for ever: the engine's start gives up after its bound and
// says why, and its caller gets a failure instead of a hang.
TEST_F(LazyContextBrowserTest, AnEngineThreadThatNeverStartsFailsTheStartInTime) {
  if (!InLayout()) return;
  using namespace std::chrono_literals;
  const SilentDisplay display;
  ASSERT_FALSE(display.Name().empty());
  ::setenv("DISPLAY", display.Name().c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "xcb", 1);
  cefengine::testing::SetEngineStartTimeout(1500ms);
  brimlowutils::testing::LogCapture log;
  HybridAppCefContext context(ProxyOverride{});
  const auto start = std::chrono::steady_clock::now();
  try {
    context.GetMainContext();
    ADD_FAILURE() << "started on a display that never answered";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Failed to initialize CEF");
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 1500ms);
  EXPECT_LT(waited, 20s);
  const auto records = log.Records();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const brimlowutils::testing::LogRecord& r) {
    return r.severity == boost::log::trivial::error &&
           r.message == "engine: its thread did not start within 1500 ms; the engine is not started";
  }));
  // The engine's thread stays inside the display's handshake: the process ends without running the
  // exit handlers under it.
  std::fflush(nullptr);
  std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

// The page's title: its user agent, "|", and whether it sees user-agent client hints.
constexpr char kAgentPage[] =
    "<html><script>document.title = navigator.userAgent + '|' + typeof navigator.userAgentData</script></html>";

void SetTweak(TempRegistry& r, const char16_t* name, DWORD value) {
  r.Set(HKEY_LOCAL_MACHINE, u"Software\\Brimlow Solutions", name, REG_DWORD, platform::testing::Dword(value));
}

// Starts the engine through an in-memory context and waits for a matching title of that page.
void ExpectAgentPageTitle(const std::function<bool(const std::string&)>& match) {
  HybridAppCefContext context(ProxyOverride{});
  ASSERT_NE(context.GetMainContext(), nullptr);
  RecordingServer server(kAgentPage);
  CefRefPtr<TitleClient> client = OpenWindowless(server.Url());
  EXPECT_TRUE(WaitFor([&] { return client->SawTitle(match); })) << client->Titles();
}

TEST_F(LazyContextBrowserTest, UserAgentCarriesTheChromeMajorVersionTweak) {
  if (!InLayout([](TempRegistry& r) { SetTweak(r, u"ChromeMajorVersionForUserAgent", 100); })) return;
  ExpectAgentPageTitle([](const std::string& t) {
    return t.find("Chrome/100.0.0.0") != std::string::npos && t.ends_with("|object");
  });
}

TEST_F(LazyContextBrowserTest, ClientHintsTweakHidesTheUserAgentData) {
  if (!InLayout([](TempRegistry& r) { SetTweak(r, u"DisableUserAgentClientHint", 1); })) return;
  ExpectAgentPageTitle([](const std::string& t) { return t.ends_with("|undefined"); });
}

TEST_F(LazyContextBrowserTest, StoredProxySettingsSendPagesThroughTheProxy) {
  if (!InLayout()) return;
  RecordingServer proxy("<html><head><title>via proxy</title></head><body>proxied</body></html>");
  apputils::ProxySettings stored;
  stored.host = u"127.0.0.1";
  stored.port = static_cast<std::uint16_t>(proxy.port());
  stored.type = 2;
  apputils::GetProxySettingsStorage().Save(stored);
  HybridAppCefContext context(ResolveProxyOverride(apputils::GetProxySettingsStorage(), productconfig::GetUserTweaks()));
  ASSERT_NE(context.GetMainContext(), nullptr);
  CefRefPtr<TitleClient> client = OpenWindowless("http://proxied.test/page");
  EXPECT_TRUE(WaitFor([&] { return client->SawTitle([](const std::string& t) { return t == "via proxy"; }); }))
      << client->Titles();
  const std::vector<std::string> requests = proxy.Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests[0], "GET http://proxied.test/page HTTP/1.1");
}

// Regular files under a folder, but the slots' lock files.
std::size_t CacheFilesUnder(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::end(it); ++it) {
    n += it->is_regular_file() && it->path().extension() != ".lock";
  }
  return n;
}

TEST_F(LazyContextBrowserTest, NamedCacheKeepsThePagesUnderItsRootAndFreesItsSlot) {
  if (!InLayout()) return;
  const fs::path root = fs::path(std::getenv("TMPDIR")) / "Brimlow" / "named";
  {
    HybridAppCefContext context(u"named", ProxyOverride{});
    ASSERT_NE(context.GetMainContext(), nullptr);
    EXPECT_TRUE(fs::exists(root / "cef4896cache0.lock"));
    RecordingServer server("<html><head><title>cached</title></head><body>page</body></html>");
    CefRefPtr<TitleClient> client = OpenWindowless(server.Url());
    EXPECT_TRUE(WaitFor([&] { return client->SawTitle([](const std::string& t) { return t == "cached"; }); }));
  }
  EXPECT_GT(CacheFilesUnder(root), 0u) << "the engine's cache is under the root";
  EXPECT_FALSE(fs::exists(root / "cef4896cache0.lock")) << "the slot went with the context";
}

LRESULT CountingWindow(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_USER) {
    ++*reinterpret_cast<std::atomic<int>*>(lParam);
    return 0;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

TEST_F(LazyContextBrowserTest, AwaitedTasksRunInlineOnTheUiThreadAndPumpElsewhere) {
  if (!InLayout()) return;
  HybridAppCefContext context(ProxyOverride{});
  ASSERT_NE(context.GetMainContext(), nullptr);

  // From the main thread: its messages are dispatched while it waits.
  const HWND window = platform::CreateMessageWindow(CountingWindow, nullptr);
  std::atomic<int> delivered = 0;
  utils::AwaitCefThreadTask([&] {
    EXPECT_TRUE(CefCurrentlyOn(TID_UI));
    PostMessageW(window, WM_USER, 0, reinterpret_cast<LPARAM>(&delivered));
  });
  EXPECT_EQ(delivered.load(), 1) << "the waiting thread pumped its messages";
  DestroyWindow(window);

  try {
    utils::AwaitCefThreadTask([] { throw std::invalid_argument("thrown on the UI thread"); });
    ADD_FAILURE() << "nothing rethrown";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "thrown on the UI thread");
  }

  // On the UI thread itself: at once, before the call returns.
  cefengine::testing::RunOnUiAndWait([] {
    bool ran = false;
    utils::AwaitCefThreadTask([&] { ran = true; });
    EXPECT_TRUE(ran);
  });

  // A window without a browser is left alone.
  EXPECT_NO_THROW(utils::CefHacks::UpdateDpiSafe(0x5a5a5a));
}

// Three waits nested on one thread, as a server's main thread nests them while it serves several
// host threads: an awaited task, inside it (from a message it pumps) a second one, inside that a
// wait for a cross-process reply. Both tasks finish while the innermost wait runs; each outer wait
// must still end, on its own task, and leave the thread's quit alone.
TEST_F(LazyContextBrowserTest, NestedAwaitsEachEndOnTheirOwnTask) {
  if (!InLayout()) return;
  HybridAppCefContext context(ProxyOverride{});
  ASSERT_NE(context.GetMainContext(), nullptr);
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  const std::shared_ptr<platform::com::Apartment> apartment = platform::com::Apartment::Current();
  ASSERT_NE(apartment, nullptr);

  // A wait that never ends is ended with a quit of the test's own, so the case fails instead of hanging.
  const DWORD self = GetCurrentThreadId();
  std::atomic<bool> outerReturned = false;
  std::atomic<bool> rescued = false;
  std::thread watchdog([&] {
    for (int i = 0; i < 300 && !outerReturned; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!outerReturned) {
      rescued = true;
      PostThreadMessageW(self, WM_QUIT, 0, 0);
    }
  });

  std::atomic<bool> innermostWaiting = false;
  bool innermostDone = false;
  std::vector<std::string> order;
  // Run by the outer wait's pumping, in this order: the second await, then (inside it) the innermost wait.
  apartment->Post([&] {
    utils::AwaitCefThreadTask([&] {
      order.emplace_back("second");
      // Queued behind this task, so it reaches the waiting thread after everything this task posts.
      utils::PostCefTask(TID_UI, [&] { apartment->Post([&] { innermostDone = true; }); });
    });
  });
  apartment->Post([&] {
    innermostWaiting = true;
    apartment->WaitPumping([&] { return innermostDone; });
  });
  utils::AwaitCefThreadTask([&] {
    // Ends only once the innermost wait runs, so both tasks end inside it.
    while (!innermostWaiting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    order.emplace_back("outer");
  });
  outerReturned = true;
  watchdog.join();
  EXPECT_FALSE(rescued) << "the outer wait did not end when its task did";
  EXPECT_EQ(order, (std::vector<std::string>{"outer", "second"}));

  // The thread's own quit, posted while a wait runs, outlives it for the loop further out.
  utils::AwaitCefThreadTask([&] { PostThreadMessageW(self, WM_QUIT, 7, 0); });
  MSG msg{};
  bool quitKept = false;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) quitKept = quitKept || (msg.message == WM_QUIT && msg.wParam == 7);
  EXPECT_TRUE(quitKept);
  CoUninitialize();
}

// A UI thread held busy: the waiting thread gets a timeout error instead of waiting for ever, and
// the task it gave up on never runs later. A task that has started is waited for to its end.
TEST_F(LazyContextBrowserTest, AwaitGivesUpOnAHeldUiThreadAndDropsTheTask) {
  if (!InLayout()) return;
  HybridAppCefContext context(ProxyOverride{});
  ASSERT_NE(context.GetMainContext(), nullptr);
  using namespace std::chrono_literals;

  std::atomic<bool> release = false;
  ASSERT_TRUE(utils::RunOnCefThread(TID_UI, [&] {
    while (!release) std::this_thread::sleep_for(5ms);
  }));
  std::atomic<bool> ran = false;
  const auto start = std::chrono::steady_clock::now();
  try {
    utils::AwaitCefThreadTask([&] { ran = true; }, 300ms);
    ADD_FAILURE() << "the wait outlived its bound";
  } catch (const utils::CefThreadTimeout& e) {
    EXPECT_NE(std::string(e.what()).find("within 300 ms"), std::string::npos) << e.what();
  }
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, 300ms);
  EXPECT_LT(waited, 5s);
  release = true;
  utils::AwaitCefThreadTask([] {});  // queued behind the dropped task
  EXPECT_FALSE(ran) << "a task given up on ran later";

  bool finished = false;
  EXPECT_NO_THROW(utils::AwaitCefThreadTask(
      [&] {
        std::this_thread::sleep_for(600ms);
        finished = true;
      },
      100ms));
  EXPECT_TRUE(finished);
}

// Counts the resize events a widget receives that keep its size. Made on the widget's thread.
class SameSizeResizes : public QObject {
 public:
  explicit SameSizeResizes(std::atomic<int>& count) : count(count) {}
  std::atomic<int>& count;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Resize) {
      auto* resize = static_cast<QResizeEvent*>(event);
      if (resize->size() == resize->oldSize() && resize->size() == static_cast<QWidget*>(watched)->size()) ++count;
    }
    return false;
  }
};

// Under X: a browser embedded in a host window lays itself out again when asked.
TEST_F(LazyContextBrowserTest, UpdateDpiSafeRefreshesTheBrowserInsideTheHostWindow) {
  if (!InLayout()) return;
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "needs an X server (scripts/test starts Xvfb)";
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  cefengine::testing::HostWindow host(40, 40, 400, 300);
  cefengine::testing::HostWindow empty(460, 40, 100, 100);
  std::atomic<int> resizes = 0;  // outlives the engine's views
  HybridAppCefContext context(ProxyOverride{});
  ASSERT_NE(context.GetMainContext(), nullptr);
  CefRefPtr<TitleClient> client = new TitleClient();
  CefWindowInfo info;
  info.SetAsChild(host.id(), CefRect{0, 0, 400, 300});
  ASSERT_TRUE(CefBrowserHost::CreateBrowser(info, client, "data:text/html,<title>up</title>", CefBrowserSettings(),
                                            nullptr, nullptr));
  ASSERT_TRUE(WaitFor([&] { return client->SawTitle([](const std::string& t) { return t == "up"; }); }));

  CefWindowHandle own = 0;
  utils::AwaitCefThreadTask([&] {
    own = cefengine::FindBrowserWindow(host.id());
    QWidget* view = QWidget::find(static_cast<WId>(own));
    ASSERT_NE(view, nullptr);
    auto* filter = new SameSizeResizes(resizes);
    filter->setParent(view);
    view->installEventFilter(filter);
    EXPECT_EQ(cefengine::FindBrowserWindow(empty.id()), 0u);
  });
  ASSERT_NE(own, 0u);
  EXPECT_EQ(host.ParentOf(own), host.id());

  utils::CefHacks::UpdateDpiSafe(empty.id());
  utils::AwaitCefThreadTask([] {});  // the refresh, posted before, has run
  EXPECT_EQ(resizes.load(), 0) << "a window without a browser is left alone";
  utils::CefHacks::UpdateDpiSafe(host.id());
  EXPECT_TRUE(WaitFor([&] { return resizes.load() == 1; }));
}

}  // namespace
}  // namespace cefsetup::bootstrap
