// Views of a real panehost driven from this process as their host: the server registered in a
// scratch registry, its views embedded in an X11 window of this process, pages from a loopback
// server. Some cases start this same program again as a second host (--host-with-view).

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "PaneHost.h"
#include "cef/engine/tests/support/browser_test_support.h"
#include "com_handler.h"
#include "platform/message_loop.h"
#include "platform/testing/temp_registry.h"
#include "platform/text_conversion.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using panehost::MakeHandler;
using platform::UniqueBstr;
using platform::com::ComPtr;
namespace fs = std::filesystem;

UniqueBstr Bstr(const std::string& text) { return platform::MakeBstr(platform::Utf8ToUtf16(text)); }
std::string Utf8(BSTR text) { return platform::Utf16ToUtf8(platform::BstrView(text)); }

bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  return platform::PumpMessagesUntil(done, timeout);
}

// Waits for what no message to this thread tells (another process's windows), looking every 50 ms.
bool PollFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    Pump([] { return false; }, 50ms);
  }
  return true;
}

// The X11 windows inside `window`.
size_t ChildCount(CefWindowHandle window) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
  const size_t count = tree ? xcb_query_tree_children_length(tree) : 0;
  free(tree);
  xcb_disconnect(connection);
  return count;
}

// The top-level windows of process `pid` on screen: mapped children of the root that carry its id.
std::vector<xcb_window_t> ShownTopLevels(pid_t pid) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, 11, "_NET_WM_PID"), nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
  std::vector<xcb_window_t> shown;
  for (int i = 0; tree && atom && i < xcb_query_tree_children_length(tree); ++i) {
    const xcb_window_t window = xcb_query_tree_children(tree)[i];
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
    xcb_get_property_reply_t* owner = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
    if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && owner &&
        xcb_get_property_value_length(owner) == 4 &&
        *static_cast<const std::uint32_t*>(xcb_get_property_value(owner)) == static_cast<std::uint32_t>(pid)) {
      shown.push_back(window);
    }
    free(attributes);
    free(owner);
  }
  free(tree);
  free(atom);
  xcb_disconnect(connection);
  return shown;
}

// How `pid`, a child of this process, ended; nothing while it runs. Leaves it unreaped.
std::optional<siginfo_t> Ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return info;  // reaped
  if (info.si_pid == 0) return std::nullopt;
  return info;
}

// The text of every log file under `folder`.
std::string LogsIn(const fs::path& folder) {
  std::string text;
  if (!fs::exists(folder)) return text;
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::ifstream file(entry.path());
    text += "== " + entry.path().filename().string() + "\n" +
            std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  return text;
}

// The host's side of one server: the scratch folders, the registration, a context and its views.
class ViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(temp_);
    ::setenv("TMPDIR", temp_.c_str(), 1);
    ASSERT_EQ(S_OK, CoInitialize(nullptr));
    ASSERT_EQ(0, Run({PANEHOST, "/RegServerPerUser"}));
  }
  void TearDown() override {
    context_.Reset();
    CoUninitialize();
    ::unsetenv("TMPDIR");
  }

  static int Run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // A context of a new server; no name: in memory.
  ComPtr<ICefContext> MakeContext(const char16_t* cacheName = nullptr) {
    ComPtr<ICefContextFactory> factory;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_CefContextFactory, nullptr, CLSCTX_LOCAL_SERVER,
                                     ICefContextFactory::iid, factory.PutVoid()));
    ComPtr<ICefEnvironmentOptions> options;
    if (cacheName) {
      EXPECT_EQ(S_OK, CoCreateInstance(CLSID_CefEnvironmentOptions, nullptr, CLSCTX_LOCAL_SERVER,
                                       ICefEnvironmentOptions::iid, options.PutVoid()));
      EXPECT_EQ(S_OK, options->put_CacheSubdirName(platform::MakeBstr(cacheName).get()));
    }
    ComPtr<ICefContext> context;
    EXPECT_EQ(S_OK, factory ? factory->CreateContext(options.Get(), context.Put()) : E_FAIL);
    return context;
  }

  // A CreateView call and what its handler reported, once it did.
  struct Creation {
    HRESULT call = E_PENDING;
    std::optional<HRESULT> result;
    ComPtr<ICefView> view;
  };
  static std::shared_ptr<Creation> StartCreateView(ICefContext& context, CefWindowHandle parent, int capabilities) {
    auto creation = std::make_shared<Creation>();
    const auto handler = MakeHandler<ICefContextCreateViewCompletedHandler, HRESULT, ICefView*>(
        [creation](HRESULT error, ICefView* made) {
          creation->result = error;
          creation->view = ComPtr<ICefView>(made);
          return S_OK;
        });
    creation->call = context.CreateView(static_cast<OLE_HANDLE>(parent), {capabilities}, VARIANT_FALSE, handler.Get());
    return creation;
  }

  ComPtr<ICefView> CreateView(int capabilities, CefWindowHandle parent = 0, ICefContext* context = nullptr) {
    if (!context) {
      if (!context_) context_ = MakeContext();
      context = context_.Get();
    }
    const auto creation = StartCreateView(*context, parent ? parent : host_.id(), capabilities);
    EXPECT_EQ(S_OK, creation->call);
    EXPECT_FALSE(creation->result) << "completed inside the call";
    EXPECT_TRUE(Pump([&] { return creation->result.has_value(); }, 60s));
    EXPECT_EQ(S_OK, creation->result.value_or(E_PENDING));
    if (creation->view) {
      EXPECT_EQ(S_OK, creation->view->ResizeToFitParent());
    }
    return creation->view;
  }

  // A Navigate call and every code its handler got so far.
  struct Navigation {
    HRESULT call = E_PENDING;
    std::vector<HRESULT> codes;
  };
  static std::shared_ptr<Navigation> StartNavigate(ICefView* view, const std::string& url) {
    auto navigation = std::make_shared<Navigation>();
    navigation->call = view->Navigate(Bstr(url).get(), MakeHandler<ICefViewNavigateCompletedHandler, HRESULT>(
                                                           [navigation](HRESULT error) {
                                                             navigation->codes.push_back(error);
                                                             return S_OK;
                                                           }).Get());
    return navigation;
  }

  // Navigates and waits for the handler's code.
  HRESULT Navigate(ICefView* view, const std::string& url) {
    const auto navigation = StartNavigate(view, url);
    if (FAILED(navigation->call)) return navigation->call;
    EXPECT_TRUE(Pump([&] { return !navigation->codes.empty(); }));
    return navigation->codes.empty() ? E_PENDING : navigation->codes.front();
  }

  struct CallResult {
    HRESULT code = E_PENDING;
    bool nullResult = false;
    std::string text;
  };
  CallResult Call(ICefView* view, const std::string& function, const std::string& args) {
    std::optional<CallResult> result;
    const HRESULT hr = view->CallJavascript(
        Bstr(function).get(), Bstr(args).get(),
        MakeHandler<ICefViewCallJavascriptCompletedHandler, HRESULT, BSTR>([&](HRESULT error, BSTR text) {
          result = CallResult{error, text == nullptr, text ? Utf8(text) : ""};
          return S_OK;
        }).Get());
    if (FAILED(hr)) return {hr, true, ""};
    EXPECT_TRUE(Pump([&] { return result.has_value(); }));
    return result.value_or(CallResult{});
  }
  nlohmann::json CallJson(ICefView* view, const std::string& function, const std::string& args = "[]") {
    const CallResult result = Call(view, function, args);
    EXPECT_EQ(S_OK, result.code) << function;
    return SUCCEEDED(result.code) ? nlohmann::json::parse(result.text) : nlohmann::json();
  }

  // The scratch registry, made after the scratch home, sets the state folder the servers log in.
  std::string ServerLogs() const { return LogsIn(registry_.dir() / "state" / "Brimlow Solutions" / "Logs"); }
  ComPtr<ICefView> LengthView();

  cefengine::testing::ScratchHome home_;
  platform::testing::TempRegistry registry_;
  const fs::path temp_ = registry_.dir() / "tmp";
  cefengine::testing::HostWindow host_{40, 40, 400, 300};
  cefengine::testing::TestServer server_;
  ComPtr<ICefContext> context_;
};

TEST_F(ViewTest, AContextWithoutOptionsKeepsItsCacheInMemoryAndANamedOneClaimsADiskSlot) {
  const fs::path slot = temp_ / "Brimlow" / "e2e cache" / "cef4896cache0.lock";
  auto memoryView = CreateView(0);
  ASSERT_TRUE(memoryView);
  EXPECT_FALSE(fs::exists(temp_ / "Brimlow"));
  // A second context of its own server: the engine starts once per process.
  auto diskContext = MakeContext(u"e2e cache");
  auto diskView = CreateView(0, 0, diskContext.Get());
  ASSERT_TRUE(diskView);
  EXPECT_TRUE(fs::exists(slot));
}

TEST_F(ViewTest, AViewLivesInTheHostWindowAndNavigates) {
  const size_t before = ChildCount(host_.id());
  auto view = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER);
  ASSERT_TRUE(view);
  EXPECT_GT(ChildCount(host_.id()), before);

  EXPECT_EQ(S_OK, Navigate(view.Get(), server_.Url("/dispatch")));
  EXPECT_EQ(server_.Url("/dispatch"), CallJson(view.Get(), "href"));
  // A refused connection reaches the handler as a failure.
  EXPECT_EQ(E_FAIL, Navigate(view.Get(), "http://127.0.0.1:" + std::to_string(cefengine::testing::RefusedPort()) + "/"));
  // Without a handler nothing is reported; the page changes all the same.
  int completed = 0;
  ASSERT_EQ(S_OK, view->add_NavigationCompleted(
                      MakeHandler<ICefViewNavigationCompletedEventHandler, VARIANT_BOOL>([&](VARIANT_BOOL success) {
                        completed += success == VARIANT_TRUE;
                        return S_OK;
                      }).Get()));
  ASSERT_EQ(S_OK, view->Navigate(Bstr(server_.Url("/dispatch")).get(), nullptr));
  EXPECT_TRUE(Pump([&] { return completed == 1; }));
  EXPECT_EQ(server_.Url("/dispatch"), CallJson(view.Get(), "href"));

  EXPECT_EQ(S_OK, view->SetBounds({0, 0, 200, 100}));
  EXPECT_EQ(S_OK, view->SetVisible(VARIANT_FALSE));
  EXPECT_EQ(S_OK, view->SetVisible(VARIANT_TRUE));
  EXPECT_EQ(E_INVALIDARG, view->SetVisible(2));
  EXPECT_EQ(S_OK, view->UpdateDpi());
  EXPECT_EQ(E_POINTER, view->CallJavascript(nullptr, nullptr, nullptr));
  EXPECT_EQ(E_POINTER, view->BindNativeOperation(nullptr, nullptr));
  EXPECT_EQ(E_POINTER, view->add_BrowserDestroyed(nullptr));
  EXPECT_EQ(E_POINTER, view->add_NavigationStarting(nullptr));
  EXPECT_EQ(E_POINTER, view->add_NavigationCompleted(nullptr));
}

// Navigations that cannot load as asked: each handler hears one failure, and the view goes on.
TEST_F(ViewTest, ANavigationThatCannotLoadCompletesOnceWithAFailure) {
  auto view = CreateView(0);
  ASSERT_TRUE(view);
  struct Case {
    const char* what;
    std::string url;
    HRESULT expected;
  };
  const Case cases[] = {
      {"a script URL", "javascript:document.title='x'", E_INVALIDARG},
      {"a script URL as the engine still reads it", " Java\tScript:void(0)", E_INVALIDARG},
      {"a 3 MB URL", server_.Url("/green?") + std::string(3 << 20, 'a'), E_INVALIDARG},
      {"a 50 MB URL", server_.Url("/green?") + std::string(50 << 20, 'a'), E_INVALIDARG},
      {"a redirect loop", server_.Url("/loop"), E_FAIL},
      {"the unsafe port 1", "http://127.0.0.1:1/", E_FAIL},
  };
  std::vector<std::shared_ptr<Navigation>> navigations;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    navigations.push_back(StartNavigate(view.Get(), c.url));
    ASSERT_EQ(S_OK, navigations.back()->call);
    EXPECT_TRUE(Pump([&] { return !navigations.back()->codes.empty(); }));
    EXPECT_EQ(std::vector<HRESULT>{c.expected}, navigations.back()->codes);
  }
  EXPECT_EQ(S_OK, Navigate(view.Get(), server_.Url("/green"))) << "the view goes on";
  Pump([] { return false; }, 500ms);
  for (size_t i = 0; i < navigations.size(); ++i) {
    EXPECT_EQ(1u, navigations[i]->codes.size()) << cases[i].what << ": called once only";
  }
}

// A navigation that a newer one replaces, or whose view is released, is aborted.
TEST_F(ViewTest, ANavigationReplacedOrLeftByItsViewIsAborted) {
  auto view = CreateView(0);
  ASSERT_TRUE(view);
  const auto replaced = StartNavigate(view.Get(), server_.Url("/silent"));
  Pump([] { return false; }, 500ms);  // the server has it and keeps it
  const auto newer = StartNavigate(view.Get(), server_.Url("/green"));
  ASSERT_TRUE(Pump([&] { return !replaced->codes.empty() && !newer->codes.empty(); }));
  Pump([] { return false; }, 500ms);
  EXPECT_EQ(std::vector<HRESULT>{E_ABORT}, replaced->codes);
  EXPECT_EQ(std::vector<HRESULT>{S_OK}, newer->codes);

  const auto left = StartNavigate(view.Get(), server_.Url("/silent"));
  Pump([] { return false; }, 500ms);
  view.Reset();
  ASSERT_TRUE(Pump([&] { return !left->codes.empty(); }));
  EXPECT_EQ(std::vector<HRESULT>{E_ABORT}, left->codes);
}

TEST_F(ViewTest, NavigationEventsReachOnlyTheLatestHandlers) {
  auto view = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER);
  ASSERT_TRUE(view);
  std::vector<std::string> first, second;
  std::vector<bool> completed;
  ASSERT_EQ(S_OK, view->add_NavigationStarting(MakeHandler<ICefViewNavigationStartingEventHandler, BSTR>([&](BSTR url) {
                                                  first.push_back(Utf8(url));
                                                  return S_OK;
                                                }).Get()));
  // The second replaces the first; it stops the red page (S_FALSE) and fails for "/empty".
  ASSERT_EQ(S_OK, view->add_NavigationStarting(MakeHandler<ICefViewNavigationStartingEventHandler, BSTR>([&](BSTR url) {
                                                  second.push_back(Utf8(url));
                                                  if (second.back().ends_with("/red")) return S_FALSE;
                                                  return second.back().ends_with("/empty") ? E_FAIL : S_OK;
                                                }).Get()));
  ASSERT_EQ(S_OK, view->add_NavigationCompleted(
                      MakeHandler<ICefViewNavigationCompletedEventHandler, VARIANT_BOOL>([&](VARIANT_BOOL success) {
                        completed.push_back(success == VARIANT_TRUE);
                        return S_OK;
                      }).Get()));

  ASSERT_EQ(S_OK, Navigate(view.Get(), server_.Url("/dispatch")));
  EXPECT_EQ(std::vector<std::string>{server_.Url("/dispatch")}, second);
  EXPECT_TRUE(first.empty());
  EXPECT_EQ(std::vector<bool>{true}, completed);

  // Cancelled, by the answer and by the failure: the page stays.
  for (const char* path : {"/red", "/empty"}) {
    SCOPED_TRACE(path);
    const size_t asked = second.size();
    ASSERT_EQ(S_OK, view->Navigate(Bstr(server_.Url(path)).get(), nullptr));
    EXPECT_TRUE(Pump([&] { return second.size() > asked; }));
    EXPECT_EQ(server_.Url(path), second.back());
    Pump([] { return false; }, 500ms);
    EXPECT_EQ(server_.Url("/dispatch"), CallJson(view.Get(), "href"));
  }
  EXPECT_TRUE(first.empty());
  // A cancelled navigation ends as a failed one.
  EXPECT_EQ((std::vector<bool>{true, false, false}), completed);
}

// The navigation handlers run while the engine's UI thread waits for them: from inside them a host
// calls every method of the same view, and each call returns and completes.
TEST_F(ViewTest, EveryViewMethodWorksFromInsideTheNavigationHandlers) {
  auto view = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER);
  ASSERT_TRUE(view);
  std::vector<std::string> codes;  // of the calls and the completions, by name
  std::vector<std::string> completions;
  const auto record = [&](const char* name, HRESULT hr) { codes.push_back(std::string(name) + (SUCCEEDED(hr) ? " ok" : " failed")); };
  const auto noop = MakeHandler<ICefViewNavigationStartingEventHandler, BSTR>([](BSTR) { return S_OK; });
  // Every method but Navigate, whose own navigation would ask the handlers again.
  const auto callEverything = [&](const std::string& where) {
    record("SetBounds", view->SetBounds(tagRECT{0, 0, 300, 200}));
    record("ResizeToFitParent", view->ResizeToFitParent());
    record("SetVisible", view->SetVisible(VARIANT_TRUE));
    record("UpdateDpi", view->UpdateDpi());
    record("CallJavascript", view->CallJavascript(Bstr("href").get(), Bstr("[]").get(),
                                                  MakeHandler<ICefViewCallJavascriptCompletedHandler, HRESULT, BSTR>(
                                                      [&, where](HRESULT hr, BSTR) {
                                                        completions.push_back("script " + where + (SUCCEEDED(hr) ? " ok" : " failed"));
                                                        return S_OK;
                                                      }).Get()));
    record("BindNativeOperation",
           view->BindNativeOperation(Bstr("op").get(),
                                     MakeHandler<ICefViewNativeOperation, BSTR, ICefViewNativeOperationCompletedHandler*>(
                                         [](BSTR, ICefViewNativeOperationCompletedHandler* done) {
                                           return done->Invoke(S_OK, Bstr("1").get());
                                         }).Get()));
    record("add_BrowserDestroyed",
           view->add_BrowserDestroyed(MakeHandler<ICefViewBrowserDestroyedEventHandler>([] { return S_OK; }).Get()));
    record("add_NavigationStarting", view->add_NavigationStarting(noop.Get()));
  };
  bool asked = false, completedOnce = false;
  ASSERT_EQ(S_OK, view->add_NavigationStarting(MakeHandler<ICefViewNavigationStartingEventHandler, BSTR>([&](BSTR) {
                                                  if (!std::exchange(asked, true)) callEverything("starting");
                                                  return S_OK;
                                                }).Get()));
  ASSERT_EQ(S_OK, view->add_NavigationCompleted(
                      MakeHandler<ICefViewNavigationCompletedEventHandler, VARIANT_BOOL>([&](VARIANT_BOOL) {
                        if (std::exchange(completedOnce, true)) return S_OK;
                        callEverything("completed");
                        record("add_NavigationCompleted", view->add_NavigationCompleted(
                            MakeHandler<ICefViewNavigationCompletedEventHandler, VARIANT_BOOL>([](VARIANT_BOOL) {
                              return S_OK;
                            }).Get()));
                        record("Navigate", view->Navigate(Bstr(server_.Url("/dispatch")).get(),
                                                          MakeHandler<ICefViewNavigateCompletedHandler, HRESULT>(
                                                              [&](HRESULT hr) {
                                                                completions.push_back(SUCCEEDED(hr) ? "navigated" : "not navigated");
                                                                return S_OK;
                                                              }).Get()));
                        return S_OK;
                      }).Get()));
  ASSERT_EQ(S_OK, Navigate(view.Get(), server_.Url("/dispatch")));
  // The script calls made while a page was being left may find no page to answer them; the view
  // answers afterwards.
  ASSERT_TRUE(Pump([&] { return std::find(completions.begin(), completions.end(), "navigated") != completions.end(); }))
      << ::testing::PrintToString(completions);
  EXPECT_EQ(server_.Url("/dispatch"), CallJson(view.Get(), "href"));
  EXPECT_EQ(codes.size(), 18u);
  for (const auto& code : codes) EXPECT_TRUE(code.ends_with(" ok")) << code;
}

// A host whose navigation-starting handler blocks holds up only its own navigation: the server stops
// waiting for it and cancels that navigation, and a script call into another of its views completes
// meanwhile. The handler's late answer changes nothing.
TEST_F(ViewTest, ABlockingNavigationHandlerStallsNoOtherView) {
  auto slow = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER);
  auto other = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER);
  ASSERT_TRUE(slow && other);
  ASSERT_EQ(S_OK, Navigate(slow.Get(), server_.Url("/dispatch")));
  ASSERT_EQ(S_OK, Navigate(other.Get(), server_.Url("/dispatch")));
  std::vector<bool> completed;
  ASSERT_EQ(S_OK, slow->add_NavigationCompleted(
                      MakeHandler<ICefViewNavigationCompletedEventHandler, VARIANT_BOOL>([&](VARIANT_BOOL success) {
                        completed.push_back(success == VARIANT_TRUE);
                        return S_OK;
                      }).Get()));

  // The handler is passed from a host thread of its own, which it blocks for up to 30 s.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> entered = false;
  std::atomic<bool> stop = false;
  std::atomic<DWORD> handlerThreadId = 0;
  std::promise<HRESULT> added;
  std::thread handlerThread([&] {
    handlerThreadId = GetCurrentThreadId();
    EXPECT_EQ(S_OK, CoInitialize(nullptr));
    {
      const auto handler = MakeHandler<ICefViewNavigationStartingEventHandler, BSTR>([&](BSTR) {
        entered = true;
        released.wait_for(30s);
        return S_OK;
      });
      added.set_value(slow->add_NavigationStarting(handler.Get()));
      Pump([&] { return stop.load(); }, 120s);
    }
    CoUninitialize();
  });
  ASSERT_EQ(S_OK, added.get_future().get());
  ASSERT_EQ(S_OK, slow->Navigate(Bstr(server_.Url("/red")).get(), nullptr));
  EXPECT_TRUE(Pump([&] { return entered.load(); }));

  // A navigation of the other view needs the engine's UI thread, as its script calls' answers do.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(S_OK, Navigate(other.Get(), server_.Url("/dispatch")));
  EXPECT_EQ(server_.Url("/dispatch"), CallJson(other.Get(), "href"));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the other view waited for the blocked handler";
  EXPECT_TRUE(Pump([&] { return !completed.empty(); }));
  EXPECT_EQ(std::vector<bool>{false}, completed) << "the unanswered navigation is cancelled";

  release.set_value();
  stop = true;
  PostThreadMessageW(handlerThreadId, WM_NULL, 0, 0);  // its wait looks at `stop` again
  handlerThread.join();
  Pump([] { return false; }, 500ms);
  EXPECT_EQ(server_.Url("/dispatch"), CallJson(slow.Get(), "href")) << "the late answer let the navigation go on";
  EXPECT_THAT(ServerLogs(), ::testing::HasSubstr("navigation-starting handler did not answer"));
}

// One host thread's share of ManyHostThreadsCallingAtOnceAllFinish: `calls` calls of four kinds, then
// a wait for the script calls' completions. The handler goes before the thread leaves its apartment.
void CallAtOnce(ICefView& view, int thread, int calls, std::atomic<int>& failed, std::atomic<int>& unanswered) {
  int asked = 0;
  int answered = 0;
  const auto handler = MakeHandler<ICefViewCallJavascriptCompletedHandler, HRESULT, BSTR>([&](HRESULT hr, BSTR) {
    ++answered;
    if (FAILED(hr)) ++failed;
    return S_OK;
  });
  for (int i = 0; i < calls; ++i) {
    HRESULT hr = S_OK;
    switch ((i + thread) % 4) {
      case 0:
        hr = view.SetVisible(VARIANT_TRUE);
        break;
      case 1:
        hr = view.SetBounds({0, 0, 200 + i, 150});
        break;
      case 2:
        hr = view.UpdateDpi();
        break;
      default:
        ++asked;
        hr = view.CallJavascript(Bstr("href").get(), Bstr("[]").get(), handler.Get());
    }
    if (FAILED(hr)) ++failed;
  }
  if (!Pump([&] { return answered == asked; }, 60s)) unanswered += asked - answered;
}

// Host threads calling one view at once while the main thread calls it too, as a busy host does:
// every call returns and every script call completes, run after run.
TEST_F(ViewTest, ManyHostThreadsCallingAtOnceAllFinish) {
  auto view = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER);
  ASSERT_TRUE(view);
  ASSERT_EQ(S_OK, Navigate(view.Get(), server_.Url("/dispatch")));
  constexpr int kRuns = 20;
  constexpr int kThreads = 6;
  constexpr int kCalls = 40;  // per thread and run
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE(run);
    std::atomic<int> failed = 0;
    std::atomic<int> unanswered = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        EXPECT_EQ(S_OK, CoInitialize(nullptr));
        CallAtOnce(*view.Get(), t, kCalls, failed, unanswered);
        CoUninitialize();
      });
    }
    for (int i = 0; i < kCalls / 4; ++i) {
      EXPECT_EQ(S_OK, view->ResizeToFitParent());
      EXPECT_EQ(server_.Url("/dispatch"), CallJson(view.Get(), "href"));
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, failed.load());
    EXPECT_EQ(0, unanswered.load());
  }
}

TEST_F(ViewTest, BoundsBeyondWhatAScreenShowsAreRefused) {
  auto view = CreateView(0);
  ASSERT_TRUE(view);
  const tagRECT refused[] = {{0, 0, 32767, 32767}, {0, 0, 2000000000, 100}, {-2000000000, 0, 2000000000, 100},
                             {0, 0, 100, 8193}};
  for (const auto& r : refused) EXPECT_EQ(E_INVALIDARG, view->SetBounds(r)) << r.right << "x" << r.bottom;
  EXPECT_EQ(S_OK, view->SetBounds({10, 10, 210, 110}));
  EXPECT_EQ(S_OK, view->SetBounds({20, 20, 10, 10})) << "an inverted rectangle is an empty view, as before";
  EXPECT_EQ(S_OK, Navigate(view.Get(), server_.Url("/green"))) << "the view goes on";
}

TEST_F(ViewTest, AnAppNavigationModeViewNeverAsksTheHost) {
  auto view = CreateView(CEF_VIEW_CAPABILITY_APP_NAVIGATION_MODE);
  ASSERT_TRUE(view);
  int asked = 0;
  EXPECT_EQ(S_OK, view->add_NavigationStarting(MakeHandler<ICefViewNavigationStartingEventHandler, BSTR>([&](BSTR) {
                                                 ++asked;
                                                 return S_FALSE;
                                               }).Get()));
  EXPECT_EQ(S_OK, Navigate(view.Get(), server_.Url("/green")));
  EXPECT_EQ(S_OK, Navigate(view.Get(), server_.Url("/red")));
  EXPECT_EQ(0, asked);
  // Without the binder, script calls complete with a failure and binding is refused.
  const CallResult call = Call(view.Get(), "echo", "[]");
  EXPECT_EQ(E_FAIL, call.code);
  EXPECT_TRUE(call.nullResult);
  EXPECT_EQ(E_FAIL, view->BindNativeOperation(Bstr("op").get(),
                                              MakeHandler<ICefViewNativeOperation, BSTR,
                                                          ICefViewNativeOperationCompletedHandler*>(
                                                  [](BSTR, ICefViewNativeOperationCompletedHandler*) { return S_OK; })
                                                  .Get()));
}

TEST_F(ViewTest, ScriptCallsReturnJsonOrAFailureWithoutResult) {
  auto view = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER);
  ASSERT_TRUE(view);
  ASSERT_EQ(S_OK, Navigate(view.Get(), server_.Url("/dispatch")));
  const auto args = nlohmann::json::parse(R"([{"a":[1,2.5,{"b":null}],"c":"\u00e9"},[true,"x"]])");
  EXPECT_EQ(args, CallJson(view.Get(), "echo", args.dump()));
  const CallResult failed = Call(view.Get(), "fail", R"(["boom"])");
  EXPECT_EQ(E_FAIL, failed.code);
  EXPECT_TRUE(failed.nullResult);
  // echo answers its argument list: a result may hold values 200 levels below itself, no deeper.
  const auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_EQ(nlohmann::json::parse(nested(201)), CallJson(view.Get(), "echo", nested(201)));
  const CallResult tooDeep = Call(view.Get(), "echo", nested(202));
  EXPECT_EQ(E_FAIL, tooDeep.code);
  EXPECT_TRUE(tooDeep.nullResult);
  // Arguments that are no JSON array are refused at once: as script they would never complete, or
  // run something else.
  for (const char* args : {"", "[1,", "1", R"({"a":1})", "[1]); window.href = () => 0; ([1]", "[undefined]", "[1] [2]",
                           "[new Date(0)]", "['x']"}) {
    SCOPED_TRACE(args);
    const HRESULT hr = view->CallJavascript(
        Bstr("echo").get(), Bstr(args).get(),
        MakeHandler<ICefViewCallJavascriptCompletedHandler, HRESULT, BSTR>([&](HRESULT, BSTR) {
          ADD_FAILURE() << "completed";
          return S_OK;
        }).Get());
    EXPECT_EQ(E_INVALIDARG, hr);
  }
  EXPECT_EQ(nlohmann::json::parse("[1]"), CallJson(view.Get(), "echo", " \n[1] "));
  EXPECT_EQ(server_.Url("/dispatch"), CallJson(view.Get(), "href")) << "no refused text ran";
}

TEST_F(ViewTest, NativeOperationsAnswerThePageThroughTheirCompletion) {
  auto view = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER);
  ASSERT_TRUE(view);
  ASSERT_EQ(S_OK, Navigate(view.Get(), server_.Url("/dispatch")));
  // Each script call names its case; the completion is kept for "later" and dropped for "never".
  std::vector<std::string> seen;
  ComPtr<ICefViewNativeOperationCompletedHandler> later;
  ASSERT_EQ(S_OK, view->BindNativeOperation(
                      Bstr("op").get(),
                      MakeHandler<ICefViewNativeOperation, BSTR, ICefViewNativeOperationCompletedHandler*>(
                          [&](BSTR args, ICefViewNativeOperationCompletedHandler* done) -> HRESULT {
                            const std::string which = nlohmann::json::parse(Utf8(args)).at(0);
                            seen.push_back(which);
                            if (which == "null") return done->Invoke(S_OK, nullptr);
                            if (which == "text") return done->Invoke(S_OK, Bstr(R"({"k":[1]})").get());
                            if (which == "failure") return done->Invoke(E_ACCESSDENIED, nullptr);
                            if (which == "refused") return E_NOTIMPL;
                            if (which == "later") later = ComPtr<ICefViewNativeOperationCompletedHandler>(done);
                            return S_OK;
                          })
                          .Get()));
  for (const char* which : {"null", "text", "failure", "refused", "never", "later"}) {
    CallJson(view.Get(), "ask", nlohmann::json::array({"op", {which}}).dump());
    // The page's call reaches the host while the host only waits.
    EXPECT_TRUE(Pump([&] { return !seen.empty() && seen.back() == which; }, 5s)) << which;
  }
  ASSERT_TRUE(Pump([&] { return CallJson(view.Get(), "answered").size() == 4; }));
  ASSERT_EQ(6u, seen.size());
  ASSERT_TRUE(later);
  EXPECT_EQ(S_OK, later->Invoke(S_OK, Bstr("7").get()));
  ASSERT_TRUE(Pump([&] { return CallJson(view.Get(), "answered").size() == 5; }));
  Pump([] { return false; }, 500ms);
  const nlohmann::json answers = CallJson(view.Get(), "answered");
  ASSERT_EQ(5u, answers.size()) << answers.dump() << ": the dropped completion leaves its call pending";
  // Empty result text is no JSON: the page's call fails, though the host reported success.
  EXPECT_EQ("failed", answers[0][0]);
  EXPECT_NE(answers[0][2].get<std::string>().find("Failed to deserialize"), std::string::npos) << answers[0];
  EXPECT_EQ(nlohmann::json::parse(R"(["ok",{"k":[1]}])"), answers[1]);
  EXPECT_EQ("failed", answers[2][0]);
  EXPECT_NE(answers[2][2].get<std::string>().find("CefView: native call failed"), std::string::npos) << answers[2];
  EXPECT_EQ("failed", answers[3][0]);
  EXPECT_EQ(nlohmann::json::parse(R"(["ok",7])"), answers[4]);
}

// An operation that asks which frame calls: told the frame's origin and whether it is the main
// one, it refuses the others.
class MainFrameOnlyOperation : public ICefViewNativeOperation, public ICefViewNativeOperationFromFrame {
 public:
  using Interfaces = platform::com::Implements<ICefViewNativeOperation, ICefViewNativeOperationFromFrame>;
  HRESULT Invoke(BSTR, ICefViewNativeOperationCompletedHandler*) override {
    ADD_FAILURE() << "Invoke instead of InvokeFromFrame";
    return E_UNEXPECTED;
  }
  HRESULT InvokeFromFrame(BSTR, BSTR origin, VARIANT_BOOL isMainFrame,
                          ICefViewNativeOperationCompletedHandler* done) override {
    callers.emplace_back(Utf8(origin), isMainFrame == VARIANT_TRUE);
    return isMainFrame == VARIANT_TRUE ? done->Invoke(S_OK, Bstr(R"("granted")").get()) : done->Invoke(E_ACCESSDENIED, nullptr);
  }
  std::vector<std::pair<std::string, bool>> callers;  // the host's main thread only
};

TEST_F(ViewTest, AnOperationCanAskWhichFrameCallsIt) {
  auto view = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER);
  ASSERT_TRUE(view);
  ASSERT_EQ(S_OK, Navigate(view.Get(), server_.Url("/dispatch")));
  const auto operation = platform::com::MakeComObject<MainFrameOnlyOperation>();
  ASSERT_EQ(S_OK, view->BindNativeOperation(Bstr("op").get(), operation.Get()));
  // The page asks, then a frame of another origin asks and hands its answer to the page.
  const std::string crossOrigin = "http://localhost:" + std::to_string(server_.port());
  CallJson(view.Get(), "ask", R"(["op", ["main"]])");
  ASSERT_TRUE(Pump([&] { return CallJson(view.Get(), "answered").size() == 1; }));
  CallJson(view.Get(), "frame", nlohmann::json::array({crossOrigin + "/asks-op"}).dump());
  ASSERT_TRUE(Pump([&] { return CallJson(view.Get(), "answered").size() == 2; }));
  const nlohmann::json answers = CallJson(view.Get(), "answered");
  EXPECT_EQ(nlohmann::json::parse(R"(["ok","granted"])"), answers[0]);
  EXPECT_EQ("failed", answers[1][0]) << answers[1];
  const std::vector<std::pair<std::string, bool>> expected{
      {"http://127.0.0.1:" + std::to_string(server_.port()), true}, {crossOrigin, false}};
  EXPECT_EQ(expected, operation->callers);
}

// A page floods an operation with calls: the host answers some at once, from inside its Invoke,
// and keeps the completions of the others. Every call reaches the host, the server goes on
// serving, every call is answered in the end.
TEST_F(ViewTest, AFloodOfNativeCallsLeavesTheServerServing) {
  constexpr size_t kCalls = 20000;
  struct Case {
    const char* name;
    size_t answerEvery;  // the calls whose number is a multiple of it are answered at once; 0: none
  };
  for (const Case& c : {Case{"all held", 0}, Case{"every other answered at once", 2}, Case{"all answered at once", 1}}) {
    SCOPED_TRACE(c.name);
    auto context = MakeContext();
    auto view = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER, 0, context.Get());
    ASSERT_TRUE(view);
    const pid_t server = platform::com::GetServerProcessId(view.Get());
    ASSERT_EQ(S_OK, Navigate(view.Get(), server_.Url("/dispatch")));
    size_t calls = 0;
    std::vector<ComPtr<ICefViewNativeOperationCompletedHandler>> held;
    ASSERT_EQ(S_OK, view->BindNativeOperation(
                        Bstr("op").get(),
                        MakeHandler<ICefViewNativeOperation, BSTR, ICefViewNativeOperationCompletedHandler*>(
                            [&](BSTR, ICefViewNativeOperationCompletedHandler* done) {
                              const size_t number = calls++;
                              if (c.answerEvery != 0 && number % c.answerEvery == 0)
                                return done->Invoke(S_OK, Bstr("1").get());
                              held.emplace_back(done);
                              return S_OK;
                            })
                            .Get()));
    // Not waited for here: the page's calls come while the flood runs.
    std::optional<std::string> flooded;
    ASSERT_EQ(S_OK, view->CallJavascript(
                        Bstr("flood").get(), Bstr(nlohmann::json::array({"op", kCalls}).dump()).get(),
                        MakeHandler<ICefViewCallJavascriptCompletedHandler, HRESULT, BSTR>([&](HRESULT, BSTR text) {
                          flooded = text ? Utf8(text) : "";
                          return S_OK;
                        }).Get()));
    std::optional<siginfo_t> ended;
    const auto deadline = std::chrono::steady_clock::now() + 180s;
    while (calls < kCalls && !(ended = Ended(server)) && std::chrono::steady_clock::now() < deadline)
      Pump([&] { return calls == kCalls; }, 1s);
    ASSERT_FALSE(ended) << "the server ended after " << calls << " calls, code " << ended->si_code << ", status "
                        << ended->si_status << "\n"
                        << ServerLogs();
    ASSERT_EQ(kCalls, calls);
    EXPECT_EQ(server_.Url("/dispatch"), CallJson(view.Get(), "href"));
    EXPECT_EQ(nlohmann::json(kCalls), nlohmann::json::parse(flooded.value_or("null")));
    size_t failed = 0;
    for (const auto& done : held) failed += done->Invoke(S_OK, Bstr("1").get()) != S_OK;
    EXPECT_EQ(0u, failed);
    held.clear();
    EXPECT_TRUE(Pump([&] { return CallJson(view.Get(), "answeredCount") == kCalls; }, 120s));
    EXPECT_FALSE(Ended(server)) << ServerLogs();
  }
}

// A page opens windows in loops, with a size and without: a click lends its gesture to one of
// them, which goes to the user's programs; without the user nothing goes out, one popup opens at
// most, and the view answers its host all along.
TEST_F(ViewTest, AWindowOpenFloodOpensOnePopupAtMostAndNothingOutsideWithoutAClick) {
  // A recording xdg-open first on the server's PATH (it inherits this process's environment).
  const fs::path bin = registry_.dir() / "bin";
  const fs::path opened = registry_.dir() / "opened";
  fs::create_directories(bin);
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\necho \"$@\" >> '" << opened.string() << "'\n";
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  const std::string path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + path).c_str(), 1);
  const std::unique_ptr<const std::string, void (*)(const std::string*)> restorePath(
      &path, [](const std::string* p) { ::setenv("PATH", p->c_str(), 1); });
  const auto launches = [&] {
    std::ifstream in(opened);
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    return lines;
  };

  auto view = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER);
  ASSERT_TRUE(view);
  const pid_t server = platform::com::GetServerProcessId(view.Get());
  ASSERT_EQ(S_OK, Navigate(view.Get(), server_.Url("/dispatch")));

  CallJson(view.Get(), "openManyOnClick", R"([50, ""])");
  // The page takes input once its first frame is up: click the view's middle until a launch came,
  // each click given time to launch (a second one would launch again).
  const std::string click = "xdotool mousemove " + std::to_string(40 + 200) + " " + std::to_string(40 + 150) + " click 1";
  ASSERT_TRUE(Pump([&] {
    if (launches() > 0) return true;
    EXPECT_EQ(0, std::system(click.c_str()));
    Pump([] { return false; }, 2s);
    return launches() > 0;
  }, 30s));
  CallJson(view.Get(), "openManyOnClick", R"([0, ""])");
  Pump([] { return false; }, 1s);
  EXPECT_EQ(1u, launches()) << "one launch for the click's fifty windows";

  struct Case {
    const char* features;
    size_t popups;
  };
  for (const Case& c : {Case{"", 0}, Case{"width=300,height=200", 1}}) {
    SCOPED_TRACE(c.features);
    EXPECT_EQ(50, CallJson(view.Get(), "openMany", nlohmann::json::array({50, c.features}).dump()));
    Pump([] { return false; }, 3s);  // the popups would show meanwhile
    EXPECT_EQ(c.popups, ShownTopLevels(server).size());
    EXPECT_EQ(S_OK, Navigate(view.Get(), server_.Url("/dispatch")));
    EXPECT_EQ(server_.Url("/dispatch"), CallJson(view.Get(), "href"));
  }
  EXPECT_EQ(1u, launches()) << "nothing went out without a click";
}

constexpr size_t kMessageLimit = size_t{16} << 20;  // characters

// A view on /dispatch whose operation "length" answers its arguments' text length.
ComPtr<ICefView> ViewTest::LengthView() {
  auto view = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER);
  if (!view) return view;
  EXPECT_EQ(S_OK, Navigate(view.Get(), server_.Url("/dispatch")));
  EXPECT_EQ(S_OK, view->BindNativeOperation(
                      Bstr("length").get(),
                      MakeHandler<ICefViewNativeOperation, BSTR, ICefViewNativeOperationCompletedHandler*>(
                          [](BSTR args, ICefViewNativeOperationCompletedHandler* done) {
                            return done->Invoke(S_OK, Bstr(std::to_string(SysStringLen(args))).get());
                          })
                          .Get()));
  return view;
}

// Text between host and page is held to the message limit (16 MiB characters) both ways, just
// below and just above it: a page's call above it fails in the page with a text naming the limit,
// a host's script call above it completes with E_INVALIDARG, a host's answer above it fails the
// page's call.
TEST_F(ViewTest, TextAboveTheMessageLimitIsRefusedBothWays) {
  constexpr size_t kLimit = kMessageLimit;
  auto view = LengthView();
  ASSERT_TRUE(view);
  // "answer" answers with a JSON string of [size] characters.
  ASSERT_EQ(S_OK, view->BindNativeOperation(
                      Bstr("answer").get(),
                      MakeHandler<ICefViewNativeOperation, BSTR, ICefViewNativeOperationCompletedHandler*>(
                          [](BSTR args, ICefViewNativeOperationCompletedHandler* done) {
                            const size_t size = nlohmann::json::parse(Utf8(args)).at(0);
                            const std::u16string text = u'"' + std::u16string(size - 2, u'x') + u'"';
                            return done->Invoke(S_OK, platform::MakeBstr(text).get());
                          })
                          .Get()));
  const std::string limitText = "the limit of 16777216 characters (16 MiB)";
  struct PageCase {
    const char* what;
    const char* operation;
    size_t size, pad;  // the call's [size, a string of pad characters]
    bool passes;
  };
  // A call's message carries its name and ids besides its arguments: fewer than a kilobyte.
  const PageCase pageCases[] = {
      {"a page call just below", "length", 0, kLimit - 1024, true},
      {"a page call just above", "length", 0, kLimit - 16, false},
      {"a host answer at the limit", "answer", kLimit, 0, true},
      {"a host answer just above", "answer", kLimit + 1, 0, false},
  };
  for (size_t i = 0; i < std::size(pageCases); ++i) {
    const PageCase& c = pageCases[i];
    SCOPED_TRACE(c.what);
    CallJson(view.Get(), "askSized", nlohmann::json::array({c.operation, c.size, c.pad}).dump());
    ASSERT_TRUE(Pump([&] { return CallJson(view.Get(), "answeredCount") == i + 1; }, 60s));
    const nlohmann::json answer = CallJson(view.Get(), "answered")[i];
    if (c.passes) {
      EXPECT_EQ("ok", answer[0]) << answer;
    } else {
      ASSERT_EQ("failed", answer[0]) << answer;
      EXPECT_NE(answer[2].get<std::string>().find(limitText), std::string::npos) << answer;
    }
  }
  // The host's arguments: `["x...x"]` of the length.
  for (const auto& [length, code] : {std::pair{kLimit, S_OK}, std::pair{kLimit + 1, E_INVALIDARG}}) {
    SCOPED_TRACE(length);
    const CallResult result = Call(view.Get(), "lengthOf", "[\"" + std::string(length - 4, 'x') + "\"]");
    EXPECT_EQ(code, result.code);
    if (code == S_OK) {
      EXPECT_EQ(nlohmann::json(length - 4), nlohmann::json::parse(result.text));
    }
  }

  EXPECT_EQ(server_.Url("/dispatch"), CallJson(view.Get(), "href"));
}

// Ten page calls of 20 MB at once (refused in the page), then ten page calls and ten host calls of
// 4 MiB at once: once they ended, the server's resident memory is back near where it was before.
TEST_F(ViewTest, HugeCallsGiveTheServersMemoryBack) {
  auto view = LengthView();
  ASSERT_TRUE(view);
  const pid_t server = platform::com::GetServerProcessId(view.Get());
  const auto residentMb = [server] {
    std::ifstream status("/proc/" + std::to_string(server) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024;
    }
    return 0L;
  };
  const long before = residentMb();
  long peak = before;
  for (const auto& [size, hostToo] : {std::pair{size_t{20'000'000}, false}, std::pair{kMessageLimit / 4, true}}) {
    SCOPED_TRACE(size);
    const std::string hostArgs = "[\"" + std::string(hostToo ? size : 0, 'x') + "\"]";
    const size_t answered = CallJson(view.Get(), "answeredCount");
    int hostAnswers = 0;
    for (int call = 0; call < 10; ++call) {
      CallJson(view.Get(), "askSized", nlohmann::json::array({"length", 0, size}).dump());
      if (!hostToo) continue;
      ASSERT_EQ(S_OK, view->CallJavascript(Bstr("lengthOf").get(), Bstr(hostArgs).get(),
                                           MakeHandler<ICefViewCallJavascriptCompletedHandler, HRESULT, BSTR>(
                                               [&](HRESULT code, BSTR) {
                                                 hostAnswers += code == S_OK;
                                                 return S_OK;
                                               })
                                               .Get()));
    }
    ASSERT_TRUE(Pump([&] {
      peak = std::max(peak, residentMb());
      return hostAnswers == (hostToo ? 10 : 0) && CallJson(view.Get(), "answeredCount") == answered + 10;
    }, 120s));
  }
  Pump([] { return false; }, 3s);
  const long settled = residentMb();
  EXPECT_LE(settled, before + 64) << "MB resident before the calls " << before << ", at their peak " << peak;
  EXPECT_EQ(server_.Url("/dispatch"), CallJson(view.Get(), "href"));
}

// A page alerting again and again, on a timer or in a loop that never yields: one box at a time, the
// host's calls go on while it is up, a navigation leaves the page and takes the box down for good
// (also one the page raised while the navigation ran), and a view released under a box ends without
// taking the server with it.
TEST_F(ViewTest, APageAlertingWithoutEndHoldsNeitherTheHostNorTheServer) {
  struct Case {
    const char* what;
    int every;        // ms between alerts; 0: a loop that never yields
    std::string to;   // where the host navigates: a page that hangs holds its site's documents
  };
  const std::string otherSite = "http://localhost:" + std::to_string(server_.port()) + "/green";
  for (const Case& c : {Case{"on a timer", 5, server_.Url("/green")}, Case{"in a loop", 0, otherSite}}) {
    SCOPED_TRACE(c.what);
    auto view = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER);
    ASSERT_TRUE(view);
    const pid_t server = platform::com::GetServerProcessId(view.Get());
    const auto alerting = [&] {
      EXPECT_EQ(S_OK, Navigate(view.Get(), server_.Url("/dispatch")));
      CallJson(view.Get(), "startAlerts", nlohmann::json::array({c.every}).dump());
      return PollFor([&] { return !ShownTopLevels(server).empty(); });
    };
    ASSERT_TRUE(alerting());
    Pump([] { return false; }, 300ms);
    EXPECT_EQ(1u, ShownTopLevels(server).size()) << "one box, however many alerts";
    if (c.every) {
      // A page that never yields answers no call until it is left.
      EXPECT_EQ(server_.Url("/dispatch"), CallJson(view.Get(), "href"));
    }
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(S_OK, Navigate(view.Get(), c.to));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(PollFor([&] { return ShownTopLevels(server).empty(); })) << "the navigation took the box down";
    Pump([] { return false; }, 300ms);
    EXPECT_TRUE(ShownTopLevels(server).empty()) << "and no box of the old page came back";

    ASSERT_TRUE(alerting());
    view.Reset();
    EXPECT_TRUE(PollFor([&] { return ShownTopLevels(server).empty(); })) << "the release took the box down";
    auto next = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER);
    ASSERT_TRUE(next) << ServerLogs();
    EXPECT_EQ(server, platform::com::GetServerProcessId(next.Get())) << "the same server serves on";
    EXPECT_EQ(S_OK, Navigate(next.Get(), server_.Url("/dispatch")));
    EXPECT_EQ(server_.Url("/dispatch"), CallJson(next.Get(), "href"));
    EXPECT_FALSE(Ended(server)) << ServerLogs();
    next.Reset();
    context_.Reset();
  }
}

TEST_F(ViewTest, DestroyingTheParentWindowEndsTheBrowser) {
  auto parent = std::make_unique<cefengine::testing::HostWindow>(60, 60, 300, 200);
  auto view = CreateView(0, parent->id());
  ASSERT_TRUE(view);
  int destroyed = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(S_OK, view->add_BrowserDestroyed(MakeHandler<ICefViewBrowserDestroyedEventHandler>([&] {
                                                 ++destroyed;
                                                 return S_OK;
                                               }).Get()));
  }
  Pump([] { return false; }, 300ms);
  EXPECT_EQ(0, destroyed);
  parent.reset();
  EXPECT_TRUE(Pump([&] { return destroyed == 2; }));
}

// A parent that names no window, or one the host destroys at any point: no view, or one whose
// browser ends with its parent; either way no window of the server stays on screen on its own.
TEST_F(ViewTest, AParentThatIsNoWindowOrGoesAtAnyPointLeavesNoWindowOnScreen) {
  context_ = MakeContext();
  ASSERT_TRUE(context_);
  const pid_t server = platform::com::GetServerProcessId(context_.Get());
  enum class Gone { BeforeTheCall, RightAfterTheCall, OnceTheViewIsUp };
  const std::pair<Gone, const char*> cases[] = {{Gone::BeforeTheCall, "no such window"},
                                                {Gone::RightAfterTheCall, "destroyed right after the call"},
                                                {Gone::OnceTheViewIsUp, "destroyed once the view is up"}};
  for (const auto& [gone, what] : cases) {
    SCOPED_TRACE(what);
    std::optional<cefengine::testing::HostWindow> parent(std::in_place, 60, 60, 300, 200);
    const CefWindowHandle id = parent->id();
    if (gone == Gone::BeforeTheCall) parent.reset();
    const auto creation = StartCreateView(*context_.Get(), id, 0);
    ASSERT_EQ(S_OK, creation->call);
    if (gone == Gone::RightAfterTheCall) parent.reset();
    ASSERT_TRUE(Pump([&] { return creation->result.has_value(); }, 60s));
    const std::optional<HRESULT>& result = creation->result;
    const ComPtr<ICefView>& view = creation->view;
    if (gone == Gone::BeforeTheCall) {
      EXPECT_EQ(E_INVALIDARG, *result);
    }
    if (gone == Gone::OnceTheViewIsUp) {
      ASSERT_EQ(S_OK, *result);
      Pump([] { return false; }, 500ms);
      parent.reset();
    }
    if (SUCCEEDED(*result)) {  // the browser came first: it ends with its parent
      ASSERT_TRUE(view);
      bool destroyed = false;
      ASSERT_EQ(S_OK, view->add_BrowserDestroyed(MakeHandler<ICefViewBrowserDestroyedEventHandler>([&] {
                                                   destroyed = true;
                                                   return S_OK;
                                                 }).Get()));
      EXPECT_TRUE(Pump([&] { return destroyed; }));
    } else {
      EXPECT_FALSE(view);
    }
    Pump([] { return false; }, 1s);
    EXPECT_EQ(std::vector<xcb_window_t>{}, ShownTopLevels(server));
  }
  EXPECT_TRUE(CreateView(0)) << "the server goes on making views";
}

// The second host: a view of its own, its server's id on standard output, then waits to be killed.
// A second host: says its server's process id as soon as it asked for a view, and "made" once it
// has the view, then waits to be killed.
int HostWithView() {
  CoInitialize(nullptr);
  ComPtr<ICefContextFactory> factory;
  ComPtr<ICefContext> context;
  if (FAILED(CoCreateInstance(CLSID_CefContextFactory, nullptr, CLSCTX_LOCAL_SERVER, ICefContextFactory::iid,
                              factory.PutVoid())) ||
      FAILED(factory->CreateContext(nullptr, context.Put())))
    return 1;
  cefengine::testing::HostWindow window(0, 0, 200, 200);
  ComPtr<ICefView> view;
  const auto handler = MakeHandler<ICefContextCreateViewCompletedHandler, HRESULT, ICefView*>(
      [&](HRESULT, ICefView* made) {
        view = ComPtr<ICefView>(made);
        return S_OK;
      });
  context->CreateView(static_cast<OLE_HANDLE>(window.id()), {0}, VARIANT_FALSE, handler.Get());
  std::cout << platform::com::GetServerProcessId(factory.Get()) << std::endl;
  if (!Pump([&] { return view != nullptr; }, 60s)) return 2;
  std::cout << "made" << std::endl;
  for (;;) ::pause();
}

// A host killed at any point of a view's creation takes its server and the engine's processes with it.
TEST_F(ViewTest, AKilledHostTakesTheServerAndItsEngineProcessesWithIt) {
  // Orphaned servers and engine processes come to this process, so it can reap them; the host
  // leads a process group of its own, which they all stay in.
  ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
  const std::optional<std::chrono::milliseconds> killAfterAsking[] = {0ms, 100ms, 250ms, 500ms, std::nullopt};
  for (const auto& delay : killAfterAsking) {
    SCOPED_TRACE(delay ? std::to_string(delay->count()) + " ms after asking for the view" : "once the view is made");
    int out[2];
    ASSERT_EQ(0, ::pipe(out));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    char self[] = SELF, flag[] = "--host-with-view";
    char* argv[] = {self, flag, nullptr};
    pid_t host = 0;
    ASSERT_EQ(0, posix_spawn(&host, self, &actions, &attributes, argv, environ));
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(out[1]);
    FILE* said = ::fdopen(out[0], "r");
    char line[32] = {};
    ASSERT_TRUE(std::fgets(line, sizeof line, said));
    EXPECT_GT(std::atoi(line), 0) << "the server's process id";
    if (delay) {
      std::this_thread::sleep_for(*delay);
    } else {
      ASSERT_TRUE(std::fgets(line, sizeof line, said));
      EXPECT_STREQ(line, "made\n");
    }
    std::fclose(said);
    ::kill(host, SIGKILL);
    // Every process of the group ends; those that became ours are reaped.
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (::kill(-host, 0) == 0 && std::chrono::steady_clock::now() < end) {
      while (::waitpid(-host, nullptr, WNOHANG) > 0) {
      }
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_NE(::kill(-host, 0), 0) << "processes of the killed host are left";
    ::kill(-host, SIGKILL);
    while (::waitpid(-host, nullptr, 0) > 0) {
    }
  }
}

// The renderer's end is in the server's log without any logging tweak, and the script call the page
// had not answered fails.
TEST_F(ViewTest, ARendererThatDiesIsLoggedAndFailsThePendingCall) {
  auto view = CreateView(CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER);
  ASSERT_TRUE(view);
  ASSERT_EQ(S_OK, Navigate(view.Get(), server_.Url("/dispatch")));
  std::vector<HRESULT> codes;
  ASSERT_EQ(S_OK, view->CallJavascript(Bstr("hold").get(), Bstr("[]").get(),
                                       MakeHandler<ICefViewCallJavascriptCompletedHandler, HRESULT, BSTR>(
                                           [&](HRESULT code, BSTR) {
                                             codes.push_back(code);
                                             return S_OK;
                                           }).Get()));
  Pump([] { return false; }, 500ms);
  EXPECT_TRUE(codes.empty()) << "the page holds the call";
  // The server's renderers: the engine's zygotes are its children, and they fork the renderers.
  const pid_t server = platform::com::GetServerProcessId(view.Get());
  const auto processes = cefengine::testing::Descendants();
  std::set<pid_t> zygotes;
  for (const auto& p : processes) {
    if (p.parent == server) zygotes.insert(p.pid);
  }
  std::vector<pid_t> renderers;
  for (const auto& p : processes) {
    if (zygotes.contains(p.parent)) renderers.push_back(p.pid);
  }
  ASSERT_FALSE(renderers.empty());
  for (const pid_t renderer : renderers) ASSERT_EQ(0, ::kill(renderer, SIGKILL));
  ASSERT_TRUE(Pump([&] { return !codes.empty(); }));
  EXPECT_EQ(std::vector<HRESULT>{E_FAIL}, codes);
  EXPECT_TRUE(Pump([&] { return ServerLogs().find("warning: Render process has been killed") != std::string::npos; }))
      << ServerLogs();
}

TEST_F(ViewTest, AKilledServerFailsPendingCallsAndTheHostGoesOn) {
  auto view = CreateView(0);
  ASSERT_TRUE(view);
  const pid_t server = platform::com::GetServerProcessId(view.Get());
  ASSERT_GT(server, 0);
  // A call under way when the server dies: the server is stopped, the call sent, the server killed.
  ASSERT_EQ(0, ::kill(server, SIGSTOP));
  auto pending = std::async(std::launch::async, [&] { return view->SetVisible(VARIANT_TRUE); });
  EXPECT_EQ(std::future_status::timeout, pending.wait_for(300ms));
  ::kill(server, SIGKILL);
  EXPECT_EQ(RPC_E_DISCONNECTED, pending.get());
  EXPECT_EQ(RPC_E_DISCONNECTED, view->UpdateDpi());
  view.Reset();
  context_.Reset();
  // The host goes on: a new server serves it.
  EXPECT_TRUE(MakeContext());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--host-with-view") return HostWithView();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
