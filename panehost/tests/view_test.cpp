// Views of a real panehost driven from this process as their host: the server registered in a
// scratch registry, its views embedded in an X11 window of this process, pages from a loopback
// server. Some cases start this same program again as a second host (--host-with-view).

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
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

// The X11 windows inside `window`.
size_t ChildCount(CefWindowHandle window) {
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
  const size_t count = tree ? xcb_query_tree_children_length(tree) : 0;
  free(tree);
  xcb_disconnect(connection);
  return count;
}

// The processes whose parent is `pid`.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    pid_t parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
      children.push_back(std::stoi(name));
  }
  return children;
}

// Whether every process of `pids` ended within `limit`; reaps those that became ours.
bool AllGone(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  std::set<pid_t> left(pids.begin(), pids.end());
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!left.empty() && std::chrono::steady_clock::now() < end) {
    for (auto it = left.begin(); it != left.end();) {
      const bool reaped = ::waitpid(*it, nullptr, WNOHANG) == *it;
      it = (reaped || (::kill(*it, 0) != 0 && errno == ESRCH)) ? left.erase(it) : std::next(it);
    }
    std::this_thread::sleep_for(5ms);
  }
  return left.empty();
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

  ComPtr<ICefView> CreateView(int capabilities, CefWindowHandle parent = 0, ICefContext* context = nullptr) {
    if (!context) {
      if (!context_) context_ = MakeContext();
      context = context_.Get();
    }
    std::optional<HRESULT> result;
    ComPtr<ICefView> view;
    const auto handler = MakeHandler<ICefContextCreateViewCompletedHandler, HRESULT, ICefView*>(
        [&](HRESULT error, ICefView* made) {
          result = error;
          view = ComPtr<ICefView>(made);
          return S_OK;
        });
    EXPECT_EQ(S_OK, context->CreateView(static_cast<OLE_HANDLE>(parent ? parent : host_.id()), {capabilities},
                                        VARIANT_FALSE, handler.Get()));
    EXPECT_FALSE(result) << "completed inside the call";
    EXPECT_TRUE(Pump([&] { return result.has_value(); }, 60s));
    EXPECT_EQ(S_OK, result.value_or(E_PENDING));
    if (view) {
      EXPECT_EQ(S_OK, view->ResizeToFitParent());
    }
    return view;
  }

  // Navigates and waits for the handler's code.
  HRESULT Navigate(ICefView* view, const std::string& url) {
    std::optional<HRESULT> result;
    const HRESULT hr = view->Navigate(
        Bstr(url).get(), MakeHandler<ICefViewNavigateCompletedHandler, HRESULT>([&](HRESULT error) {
                           result = error;
                           return S_OK;
                         }).Get());
    if (FAILED(hr)) return hr;
    EXPECT_TRUE(Pump([&] { return result.has_value(); }));
    return result.value_or(E_PENDING);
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

  std::string ServerLogs() const { return LogsIn(home_.root() / "state" / "Brimlow Solutions" / "Logs"); }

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

// The second host: a view of its own, its server's id on standard output, then waits to be killed.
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
  if (!Pump([&] { return view != nullptr; }, 60s)) return 2;
  std::cout << platform::com::GetServerProcessId(factory.Get()) << std::endl;
  for (;;) ::pause();
}

TEST_F(ViewTest, AKilledHostTakesTheServerAndItsEngineProcessesWithIt) {
  // Orphaned servers and engine processes come to this process, so it can see them end.
  ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
  int out[2];
  ASSERT_EQ(0, ::pipe(out));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  char self[] = SELF, flag[] = "--host-with-view";
  char* argv[] = {self, flag, nullptr};
  pid_t host = 0;
  ASSERT_EQ(0, posix_spawn(&host, self, &actions, nullptr, argv, environ));
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char text[32] = {};
  ASSERT_GT(::read(out[0], text, sizeof text - 1), 0);
  ::close(out[0]);
  const pid_t server = std::atoi(text);
  ASSERT_GT(server, 0);
  std::vector<pid_t> processes = ChildrenOf(server);
  EXPECT_FALSE(processes.empty()) << "the engine's processes";
  processes.push_back(server);

  ::kill(host, SIGKILL);
  ::waitpid(host, nullptr, 0);
  EXPECT_TRUE(AllGone(processes, 2000ms));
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
