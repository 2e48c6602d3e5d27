// Resident memory of a panehost server and its engine processes around huge calls, this program as
// the view's host (an X11 window of its own, so it needs a display): for payloads of 1, 10 and 20 MB,
// ten page calls of a bound operation at once, and ten host script calls at once. Printed per case:
// whether the calls passed the message limit, the peak while they ran, and what stays once they
// ended and the processes had a few seconds to settle, against the resident memory before.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "PaneHost.h"
#include "cef/engine/tests/support/browser_test_support.h"
#include "com_handler.h"
#include "platform/message_loop.h"
#include "platform/text_conversion.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kCalls = 10;
constexpr auto kSettle = 5s;

// The page: "call" sends n calls of an operation with a string of the size at once and answers
// once all came back (how many were refused); "take" answers a host call with its string's length.
const char kPage[] =
    "data:text/html,<html><body><script>"
    "window.cefclientDispatch = (name, id, args) => cefclientSendCallbackResult(id, '', true, window[name](...args));"
    "window.cefclientDispatchCancel = () => {};"
    "window.take = (text) => text.length;"
    "window.refused = -1;"
    "window.call = (n, size) => { refused = -1; let left = n, failed = 0; const text = 'x'.repeat(size);"
    "  const done = () => { if (--left === 0) refused = failed; };"
    "  for (let i = 0; i < n; ++i) cefclientSendQuery('op', [text], done, () => { ++failed; done(); });"
    "  return 0; };"
    "window.result = () => refused;"
    "</script></body></html>";

// Resident kilobytes of a process; 0 once it is gone.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

struct Resident {
  double serverMb = 0;
  double engineMb = 0;
};

Resident Measure(pid_t server) {
  Resident r;
  r.serverMb = static_cast<double>(ResidentKb(server)) / 1024;
  // A parent comes before its children in the list.
  std::set<pid_t> below{server};
  for (const auto& p : cefengine::testing::Descendants()) {
    if (!below.contains(p.parent)) continue;
    below.insert(p.pid);
    r.engineMb += static_cast<double>(ResidentKb(p.pid)) / 1024;
  }
  return r;
}

void Check(bool right, const char* what) {
  if (!right) throw std::runtime_error(what);
}

class World {
 public:
  World() {
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    Check(CoInitialize(nullptr) == S_OK, "CoInitialize");
    Check(std::system(PANEHOST " /RegServerPerUser") == 0, "registration");
    platform::com::ComPtr<ICefContextFactory> factory;
    Check(SUCCEEDED(CoCreateInstance(CLSID_CefContextFactory, nullptr, CLSCTX_LOCAL_SERVER, ICefContextFactory::iid,
                                     factory.PutVoid())),
          "server start");
    Check(SUCCEEDED(factory->CreateContext(nullptr, context_.Put())), "context");
    window_ = std::make_unique<cefengine::testing::HostWindow>(0, 0, 400, 300);
    context_->CreateView(static_cast<OLE_HANDLE>(window_->id()), {CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER}, VARIANT_FALSE,
                         panehost::MakeHandler<ICefContextCreateViewCompletedHandler, HRESULT, ICefView*>(
                             [this](HRESULT, ICefView* made) {
                               view_ = platform::com::ComPtr<ICefView>(made);
                               return S_OK;
                             })
                             .Get());
    Check(platform::PumpMessagesUntil([&] { return view_ != nullptr; }, 60s), "view");
    server_ = platform::com::GetServerProcessId(view_.Get());
    bool loaded = false;
    view_->Navigate(platform::MakeBstr(platform::Utf8ToUtf16(kPage)).get(),
                    panehost::MakeHandler<ICefViewNavigateCompletedHandler, HRESULT>([&](HRESULT) {
                      loaded = true;
                      return S_OK;
                    }).Get());
    Check(platform::PumpMessagesUntil([&] { return loaded; }, 30s), "page");
    view_->BindNativeOperation(
        platform::MakeBstr(u"op").get(),
        panehost::MakeHandler<ICefViewNativeOperation, BSTR, ICefViewNativeOperationCompletedHandler*>(
            [](BSTR args, ICefViewNativeOperationCompletedHandler* done) {
              const std::string length = std::to_string(SysStringLen(args));
              return done->Invoke(S_OK, platform::MakeBstr(platform::Utf8ToUtf16(length)).get());
            })
            .Get());
  }
  ~World() {
    view_.Reset();
    context_.Reset();
    window_.reset();
    CoUninitialize();
  }

  // Starts the calls with `start`, samples memory until `ended`, then lets the processes settle.
  template <class Start, class Ended>
  void Run(benchmark::State& state, Start start, Ended ended) {
    const Resident before = Measure(server_);
    Resident peak = before;
    // Sampled on a thread of its own: this one waits inside the calls' completions.
    std::atomic<bool> running = true;
    std::thread sampler([&] {
      while (running) {
        const Resident now = Measure(server_);
        peak.serverMb = std::max(peak.serverMb, now.serverMb);
        peak.engineMb = std::max(peak.engineMb, now.engineMb);
        std::this_thread::sleep_for(10ms);
      }
    });
    start();
    const auto deadline = std::chrono::steady_clock::now() + 600s;
    while (!ended() && std::chrono::steady_clock::now() < deadline) platform::PumpMessagesUntil([] { return false; }, 20ms);
    running = false;
    sampler.join();
    Check(ended(), "the calls did not end");
    platform::PumpMessagesUntil([] { return false; }, kSettle);
    const Resident settled = Measure(server_);
    state.counters["server_before_MB"] = before.serverMb;
    state.counters["server_peak_MB"] = peak.serverMb;
    state.counters["server_settled_MB"] = settled.serverMb;
    state.counters["engine_before_MB"] = before.engineMb;
    state.counters["engine_peak_MB"] = peak.engineMb;
    state.counters["engine_settled_MB"] = settled.engineMb;
  }

  // Ten page calls of `bytes` characters each at once.
  void PageCalls(benchmark::State& state, std::size_t bytes) {
    double refused = -1;
    Run(
        state,
        [&] { Script("call", "[" + std::to_string(kCalls) + "," + std::to_string(bytes) + "]"); },
        [&] {
          refused = std::stod(Script("result", "[]"));  // page numbers come back as doubles
          return refused >= 0;
        });
    state.counters["refused"] = refused;
  }

  // Ten host script calls with a string of `bytes` characters each at once.
  void HostCalls(benchmark::State& state, std::size_t bytes) {
    const platform::UniqueBstr args =
        platform::MakeBstr(u"[\"" + std::u16string(bytes, u'x') + u"\"]");
    int answered = 0, refused = 0;
    Run(
        state,
        [&] {
          for (int i = 0; i < kCalls; ++i) {
            view_->CallJavascript(platform::MakeBstr(u"take").get(), args.get(),
                                  panehost::MakeHandler<ICefViewCallJavascriptCompletedHandler, HRESULT, BSTR>(
                                      [&](HRESULT code, BSTR) {
                                        ++answered;
                                        refused += code == E_INVALIDARG;
                                        return S_OK;
                                      })
                                      .Get());
          }
        },
        [&] { return answered == kCalls; });
    state.counters["refused"] = refused;
  }

 private:
  // A page function's JSON result, waited for.
  std::string Script(const char* function, const std::string& args) {
    std::string text;
    bool done = false;
    view_->CallJavascript(platform::MakeBstr(platform::Utf8ToUtf16(function)).get(),
                          platform::MakeBstr(platform::Utf8ToUtf16(args)).get(),
                          panehost::MakeHandler<ICefViewCallJavascriptCompletedHandler, HRESULT, BSTR>(
                              [&](HRESULT code, BSTR result) {
                                text = SUCCEEDED(code) && result ? platform::Utf16ToUtf8(platform::BstrView(result)) : "";
                                done = true;
                                return S_OK;
                              })
                              .Get());
    // Behind huge calls under way it may wait long.
    Check(platform::PumpMessagesUntil([&] { return done; }, 300s), "a script call did not complete");
    return text;
  }

  platform::com::ComPtr<ICefContext> context_;
  platform::com::ComPtr<ICefView> view_;
  std::unique_ptr<cefengine::testing::HostWindow> window_;
  pid_t server_ = 0;
};

World* g_world = nullptr;

void BM_PageCalls(benchmark::State& state) {
  for (auto _ : state) g_world->PageCalls(state, static_cast<std::size_t>(state.range(0)) * 1000 * 1000);
}
void BM_HostCalls(benchmark::State& state) {
  for (auto _ : state) g_world->HostCalls(state, static_cast<std::size_t>(state.range(0)) * 1000 * 1000);
}
BENCHMARK(BM_PageCalls)->Arg(1)->Arg(10)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_HostCalls)->Arg(1)->Arg(10)->Arg(20)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World world;
  g_world = &world;
  benchmark::RunSpecifiedBenchmarks();
  g_world = nullptr;
  return 0;
}
