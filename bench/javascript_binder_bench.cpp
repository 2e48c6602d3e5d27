// The Javascript binder against the bare engine's own ways to cross between native code and page
// script, in one process and one run (the engine starts once per process):
//
// - native -> page function -> native: the binder's CallFunction, from the main thread to its
//   promise's continuation back there, against QWebEnginePage::runJavaScript with a result callback
//   on the engine's thread;
// - page -> native operation -> page: cefclientSendQuery answered by a bound operation on the main
//   thread, against a call of a QWebChannel object's method with a callback.
//
// and the same two through a panehost view across processes, this program as the host (the view
// embedded in an X11 window of this program, so it needs a display), against the same two peers.
//
// Each sample is the mean of a batch of sequential round trips; ours and the peer alternate, each
// pair in turn starting with the other. Printed: medians with quartiles, and the ratios.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <benchmark/benchmark.h>

#include "PaneHost.h"
#include "brimlowutils/concurrency/non_blocking_task_manager.h"
#include "com_handler.h"
#include "bench/child_runs.h"
#include "cef/engine/cef_browser.h"
#include "cef/engine/tests/support/browser_test_support.h"
#include "cef/libcef_client/browser/message_router_browser_side.h"
#include "cef/libcef_client/client_app.h"
#include "cefsetup/routing_render_process_app_delegate.h"
#include "cefsetup/rpc/javascript_binder.h"
#include "platform/message_loop.h"
#include "platform/testing/temp_registry.h"
#include "platform/text_conversion.h"

namespace {

using Clock = std::chrono::steady_clock;
using cefclient::browser::CMessageRouterBrowserSide;

// Divisor for every mean in this file: a batch that takes 40 ms in all counts as 40 / 20 = 2 ms
// per round trip. Alternate multiplies by it again to recover the batch's total time.
constexpr int kBatch = 20;

// Both pages: echo for native calls, and a batch of calls into native code that reports its mean
// (-1 when an answer was wrong).
const char kBinderPage[] =
    "data:text/html,<html><body><script>"
    "window.cefclientDispatch = (name, id, args) => cefclientSendCallbackResult(id, '', true, window[name](...args));"
    "window.cefclientDispatchCancel = () => {};"
    "window.echo = (v) => v;"
    "const report = (ms) => cefclientSendQuery('report', [ms], () => {}, () => {});"
    "window.batch = (n) => { let i = 0; const t0 = performance.now(); const next = (v) => {"
    "  if (i > 0 && v !== i) return report(-1);"
    "  if (i++ === n) return report((performance.now() - t0) / n);"
    "  cefclientSendQuery('echo', [i], next, () => report(-1)); }; next(); };"
    "</script></body></html>";
// With n = 3, the opening next() has no answer to check and sends 1. Answers 1 and 2 each match i
// and send the next number, and answer 3 meets i++ === n and reports, so exactly n round trips lie
// between the two clock readings. The binder page counts the same way.
const char kChannelPage[] =
    "<html><body><script>"
    "new QWebChannel(qt.webChannelTransport, (channel) => { window.bench = channel.objects.bench; });"
    "window.echo = (v) => v;"
    "window.batch = (n) => { let i = 0; const t0 = performance.now(); const next = (v) => {"
    "  if (i > 0 && v !== i) return bench.report(-1);"
    "  if (i++ === n) return bench.report((performance.now() - t0) / n);"
    "  bench.echo(i, next); }; next(); };"
    "</script></body></html>";

// Runs fn on the engine's thread and waits for what it hands back there, at once or later.
template <class R>
R OnUi(std::function<void(std::promise<R>&)> fn) {
  // The promise lives in this stack frame and fn gets a reference to it. That holds for callbacks
  // that fire later too, because get() below doesn't return before a value is set. An fn that
  // never sets one blocks the caller for good.
  std::promise<R> result;
  cefengine::testing::RunOnUiAndWait([&] { fn(result); });
  // Must not wait on the engine's own thread: a value that comes from a later callback there could
  // then never be set.
  return result.get_future().get();
}

// Feeds the router and tells when the page is there. Engine callbacks on TID_UI.
class RoutingClient final : public CefClient, public CefLoadHandler, public CefRequestHandler, public CefRenderHandler {
 public:
  explicit RoutingClient(CefRefPtr<CMessageRouterBrowserSide> router) : router_(std::move(router)) {}
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRequestHandler> GetRequestHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  // A promise takes one value, so a client serves a single page load. A second OnLoadEnd on the
  // same client would throw std::future_error.
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame>, int) override { loaded.set_value(browser); }
  bool OnBeforeBrowse(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefRefPtr<CefRequest>, bool,
                      bool) override {
    // The router hears of a navigation before it happens, so that it can drop queries still
    // pending for the old page. Returning false lets the navigation go on.
    router_->OnBeforeBrowse(browser, frame);
    return false;
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    return router_->OnProcessMessageReceived(browser, frame, source, message);
  }
  // A windowless browser has no window to take its size from, so the client must supply a
  // rectangle that isn't empty.
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = {0, 0, 400, 300}; }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&, const void*, int, int) override {}

  std::promise<CefRefPtr<CefBrowser>> loaded;

 private:
  CefRefPtr<CMessageRouterBrowserSide> router_;
  IMPLEMENT_REFCOUNTING(RoutingClient);
};

}  // namespace

// The peer's native side: a channel object on the engine's thread.
class BenchObject : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE QVariant echo(const QVariant& value) { return value; }
  // Sets the current promise, which takes one value only. WebChannelMs therefore puts in a new one
  // before each batch.
  Q_INVOKABLE void report(double meanMs) { reported.set_value(meanMs); }
  std::promise<double> reported;
};

namespace {

// Everything the two ways share: the engine, the binder on the main thread's task queue, and a bare
// page with its channel on the engine's thread.
struct World {
  // Starts the engine first, then loads the binder page, binds its operations, and last builds the
  // peer's page on the engine's thread. The members declared below with initialisers already exist
  // when this body runs, so router and tasks can be used here.
  World() {
    // Qt reads this variable when its application object is created, so it has to be set before
    // the engine starts.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    cefclient::RenderDelegates delegates{std::make_shared<cefsetup::RoutingRenderProcessAppDelegate>()};
    if (!CefInitialize(cefengine::testing::EngineArgs(), cefengine::testing::EngineSettings(),
                       new cefclient::single_process::CClientAppSingleProcess({}, delegates), nullptr)) {
      throw std::runtime_error("the engine did not start");
    }
    CefRefPtr<RoutingClient> client = new RoutingClient(router);
    CefWindowInfo info;
    info.SetAsWindowless(0);
    CefBrowserHost::CreateBrowser(info, client, kBinderPage, CefBrowserSettings(), nullptr, nullptr);
    // Creation is asynchronous. Waiting here for the load to end gives the binder a browser whose
    // page already has its script functions.
    browser = client->loaded.get_future().get();
    binder = std::make_unique<cefsetup::rpc::CJavascriptBinder>(tasks.GetDispatcher(), nullptr);
    // The configuration has to match the one router was constructed with, since both ends of the
    // query channel depend on it.
    binder->Connect(browser, router, cefclient::DefaultMessageRouterConfig());
    binder->BindOperation("echo", cefsetup::rpc::IJavascriptBinder::SyncOperation(
                                      [](CefRefPtr<CefListValue> args) { return args->GetValue(0); }));
    // Runs from the main thread's task queue, while one of the measuring methods dispatches
    // messages. That is why reportedMs needs no lock.
    binder->BindOperation("report", cefsetup::rpc::IJavascriptBinder::SyncOperation([this](CefRefPtr<CefListValue> args) {
                            reportedMs = args->GetDouble(0);
                            return CefValue::Create();
                          }));
    // Qt objects belong to the thread that creates them, so the page, its channel and the profile
    // are made here and deleted on the same thread in the destructor.
    OnUi<bool>([this](std::promise<bool>& done) {
      profile = new QWebEngineProfile();
      page = new QWebEnginePage(profile);
      auto* channel = new QWebChannel(page);
      object = new BenchObject();
      // As children of page, the object and the channel are deleted along with it, so neither is
      // deleted by hand.
      object->setParent(page);
      // The page's script looks the object up as channel.objects.bench, so the two names must stay
      // the same.
      channel->registerObject(QStringLiteral("bench"), object);
      page->setWebChannel(channel);
      QFile client(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
      client.open(QIODevice::ReadOnly);
      QWebEngineScript script;
      script.setSourceCode(QString::fromUtf8(client.readAll()));
      // The library script has to run before the page's inline script, which calls new QWebChannel
      // at once, and in the main world, where that inline script can see it.
      script.setInjectionPoint(QWebEngineScript::DocumentCreation);
      script.setWorldId(QWebEngineScript::MainWorld);
      page->scripts().insert(script);
      // The handler refers to a promise that is gone once OnUi returns, so it must fire only once.
      // The connection is made before setHtml so that the signal can't be missed.
      QObject::connect(page, &QWebEnginePage::loadFinished, page, [&done](bool ok) { done.set_value(ok); },
                       Qt::SingleShotConnection);
      page->setHtml(QString::fromUtf8(kChannelPage));
    });
  }
  // The order matters: the binder goes while the browser and engine still exist, the page before
  // the profile it uses, and the browser reference before CefShutdown, which expects such
  // references to be released.
  ~World() {
    binder.reset();
    OnUi<bool>([this](std::promise<bool>& done) {
      delete page;
      delete profile;
      done.set_value(true);
    });
    browser = nullptr;
    CefShutdown();
  }

  // Both ways must give the right answers for their times to count.
  static void Check(bool right) {
    if (!right) throw std::runtime_error("a round trip gave a wrong answer");
  }
  // A negative mean is the mark for a failed batch, used by both pages, RunJavaScriptMs and
  // ViewOperationMs. It throws here, so it can't enter the samples as a time.
  static double Checked(double meanMs) {
    Check(meanMs >= 0);
    return meanMs;
  }

  // Serves the main thread's messages until the flag is set.
  static void PumpUntil(const bool& flag) {
    // The flag is set by a handler that DispatchMessageW runs on this same thread, so rereading it
    // after each message is enough. GetMessageW gives 0 on WM_QUIT and -1 on error; the loop then
    // ends with the flag still false, and the caller has to notice.
    MSG msg{};
    while (!flag && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  }

  double BinderScriptCallMs() {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      bool done = false;
      double answer = 0;
      // The continuation writes to locals of this iteration, which stay alive because the pump
      // below waits for done. If pumping ends early, answer is still 0 and the check fails.
      binder->CallFunction("echo", "[1]").Then([&](CefRefPtr<CefValue> value) {
        answer = value->GetDouble();
        done = true;
      });
      PumpUntil(done);
      Check(answer == 1.0);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kBatch;
  }

  double RunJavaScriptMs() {
    return Checked(OnUi<double>([this](std::promise<double>& mean) {
      // Runs the batch without leaving the engine's thread: each result callback starts the next
      // call. The pending callback holds the shared pointer, so the chain lives until its last
      // answer and is then freed.
      struct Chain {
        QWebEnginePage* page;
        std::promise<double>* mean;
        Clock::time_point start = Clock::now();
        int left = kBatch;
        void Next(const std::shared_ptr<Chain>& self) {
          page->runJavaScript(QStringLiteral("echo(1)"), [self](const QVariant& value) {
            // A wrong answer ends the chain at once with -1, which Checked turns into an
            // exception.
            if (value.toInt() != 1) return self->mean->set_value(-1);
            // left starts at 20 and drops once per answer, so the 20th answer brings it to 0 and
            // sets the mean.
            if (--self->left > 0) return self->Next(self);
            self->mean->set_value(std::chrono::duration<double, std::milli>(Clock::now() - self->start).count() / kBatch);
          });
        }
      };
      // The start time is taken here, already on the engine's thread, so the hop from the main
      // thread isn't part of the measurement.
      auto chain = std::make_shared<Chain>(Chain{page, &mean});
      chain->Next(chain);
    }));
  }

  double BinderOperationMs() {
    // Cleared before the script starts; otherwise the last batch's value would end the wait at the
    // first message.
    reportedMs.reset();
    // The page times the batch itself with performance.now(), so the cost of starting the script
    // isn't counted.
    browser->GetMainFrame()->ExecuteJavaScript("batch(" + std::to_string(kBatch) + ")", "", 0);
    bool done = false;
    while (!done) {
      MSG msg{};
      if (GetMessageW(&msg, nullptr, 0, 0) <= 0) break;
      DispatchMessageW(&msg);
      done = reportedMs.has_value();
    }
    return Checked(*reportedMs);
  }

  double WebChannelMs() {
    // Replaced, and its future taken, before the batch is started, so the report can only reach
    // the new promise.
    object->reported = std::promise<double>();
    std::future<double> reported = object->reported.get_future();
    OnUi<bool>([this](std::promise<bool>& started) {
      page->runJavaScript(QStringLiteral("batch(%1)").arg(kBatch));
      started.set_value(true);
    });
    // The main thread can simply block here, since the calls and answers of this batch are handled
    // on the engine's thread.
    return Checked(reported.get());
  }

  // A panehost view of this host, on the binder's page, with the page's two operations bound.
  void MakeView() {
    // The server embeds its browser in an X11 window; this engine already started off screen.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    // Accepts S_OK alone. S_FALSE, which COM returns when the thread is already initialised, would
    // throw, so this must be the thread's first initialisation.
    Check(CoInitialize(nullptr) == S_OK);
    // The server has to be registered before CoCreateInstance can find its class.
    // CLSCTX_LOCAL_SERVER then runs it in a process of its own, which is what makes these round
    // trips cross processes.
    Check(std::system(PANEHOST " /RegServerPerUser") == 0);
    platform::com::ComPtr<ICefContextFactory> factory;
    Check(SUCCEEDED(CoCreateInstance(CLSID_CefContextFactory, nullptr, CLSCTX_LOCAL_SERVER, ICefContextFactory::iid,
                                     factory.PutVoid())));
    Check(SUCCEEDED(factory->CreateContext(nullptr, context.Put())));
    window = std::make_unique<cefengine::testing::HostWindow>(0, 0, 400, 300);
    // The view arrives through a callback, so messages are pumped until it is there. The HRESULT
    // isn't looked at: a failure shows as a view that stays null until the 60 seconds are over.
    context->CreateView(static_cast<OLE_HANDLE>(window->id()), {CEF_VIEW_CAPABILITY_ENABLE_JS_BINDER}, VARIANT_FALSE,
                        panehost::MakeHandler<ICefContextCreateViewCompletedHandler, HRESULT, ICefView*>(
                            [this](HRESULT, ICefView* made) {
                              view = platform::com::ComPtr<ICefView>(made);
                              return S_OK;
                            })
                            .Get());
    Check(platform::PumpMessagesUntil([&] { return view != nullptr; }, std::chrono::seconds(60)));
    bool loaded = false;
    view->Navigate(platform::MakeBstr(platform::Utf8ToUtf16(kBinderPage)).get(),
                   panehost::MakeHandler<ICefViewNavigateCompletedHandler, HRESULT>([&](HRESULT) {
                     loaded = true;
                     return S_OK;
                   }).Get());
    Check(platform::PumpMessagesUntil([&] { return loaded; }, std::chrono::seconds(30)));
    // The arguments come as JSON array text of one number: its element is the answer.
    const auto bind = [this](const char16_t* name, std::function<void(std::u16string)> seen) {
      view->BindNativeOperation(
          platform::MakeBstr(name).get(),
          panehost::MakeHandler<ICefViewNativeOperation, BSTR, ICefViewNativeOperationCompletedHandler*>(
              [seen](BSTR args, ICefViewNativeOperationCompletedHandler* done) {
                std::u16string element(platform::BstrView(args));
                // Strips the brackets: "[7]" has size 3, so substr(1, 1) leaves "7". This works
                // for one argument only; "[1,2]" would give "1,2", which is not a JSON value.
                element = element.substr(1, element.size() - 2);
                seen(element);
                // The element goes back as the operation's result, after seen has run, so a
                // reported time is stored before the page gets its answer.
                return done->Invoke(S_OK, platform::MakeBstr(element).get());
              })
              .Get());
    };
    bind(u"echo", [](const std::u16string&) {});
    // Fills the same field as the in-process binder's operation. The two don't collide, because
    // batches run one after another and each clears the field first.
    bind(u"report", [this](const std::u16string& ms) { reportedMs = std::stod(platform::Utf16ToUtf8(ms)); });
  }
  // Has to run before the World is destroyed. The interface pointers are released before
  // CoUninitialize, and the view goes before the window it is embedded in.
  void EndView() {
    view.Reset();
    context.Reset();
    window.reset();
    CoUninitialize();
  }

  double ViewScriptCallMs() {
    const auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      std::u16string answer;
      bool done = false;
      view->CallJavascript(platform::MakeBstr(u"echo").get(), platform::MakeBstr(u"[1]").get(),
                           panehost::MakeHandler<ICefViewCallJavascriptCompletedHandler, HRESULT, BSTR>(
                               [&](HRESULT, BSTR result) {
                                 answer = platform::BstrView(result);
                                 done = true;
                                 return S_OK;
                               })
                               .Get());
      platform::PumpMessagesUntil([&] { return done; }, std::chrono::seconds(10));
      // The result is JSON text, so "1" parses to 1.0. The test for empty comes first because
      // std::stod throws its own exception on text without a number, as after a timeout.
      Check(!answer.empty() && std::stod(platform::Utf16ToUtf8(answer)) == 1.0);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count() / kBatch;
  }

  double ViewOperationMs() {
    reportedMs.reset();
    bool called = false;
    view->CallJavascript(platform::MakeBstr(u"batch").get(),
                         platform::MakeBstr(platform::Utf8ToUtf16("[" + std::to_string(kBatch) + "]")).get(),
                         panehost::MakeHandler<ICefViewCallJavascriptCompletedHandler, HRESULT, BSTR>([&](HRESULT, BSTR) {
                           called = true;
                           return S_OK;
                         }).Get());
    // Both conditions are needed. batch returns once its first query is sent, so the call's
    // completion doesn't mean the batch is over, and the completion handler writes to the local
    // called, which must still exist then.
    platform::PumpMessagesUntil([&] { return called && reportedMs.has_value(); }, std::chrono::seconds(30));
    // If no report came in time, -1 makes Checked throw.
    return Checked(reportedMs.value_or(-1));
  }

  // Declared first, so these exist before the constructor body starts the engine and are destroyed
  // only after the destructor body has shut it down.
  cefengine::testing::ScratchHome home;
  platform::testing::TempRegistry registry;
  brimlowutils::concurrency::CNonBlockingTaskManager tasks;
  CefRefPtr<CMessageRouterBrowserSide> router = new CMessageRouterBrowserSide(cefclient::DefaultMessageRouterConfig());
  CefRefPtr<CefBrowser> browser;
  std::unique_ptr<cefsetup::rpc::CJavascriptBinder> binder;
  std::optional<double> reportedMs;
  // The peer's, on the engine's thread.
  QWebEngineProfile* profile = nullptr;
  QWebEnginePage* page = nullptr;
  BenchObject* object = nullptr;
  // The host's.
  std::unique_ptr<cefengine::testing::HostWindow> window;
  platform::com::ComPtr<ICefContext> context;
  platform::com::ComPtr<ICefView> view;
};

// The benchmarks are registered as plain functions without arguments of their own, so they reach
// the world through this pointer. It is set only while main runs them.
World* g_world = nullptr;

using brimlow::bench::Spread;
using brimlow::bench::SpreadOf;

// Filled by one benchmark and read by PrintSpreads. goal is the highest wanted ratio of our median
// to the peer's; it is printed beside the result and not enforced.
struct Samples {
  const char* ours;
  const char* peer;
  double goal;
  std::vector<double> oursMs, peerMs;
};
Samples g_scriptCall{"binder CallFunction", "runJavaScript + callback", 1.5, {}, {}};
Samples g_operation{"binder operation", "QWebChannel method call", 2.0, {}, {}};
Samples g_viewScriptCall{"view CallJavascript (processes)", "runJavaScript + callback", 1.5, {}, {}};
Samples g_viewOperation{"view native operation (processes)", "QWebChannel method call", 2.0, {}, {}};

// Takes one sample of each side per iteration and swaps the order every time, so that drift and
// warm caches don't favour one side. The peer goes first in the first iteration, thus in 16 of 31.
template <class Ours, class Peer>
void Alternate(benchmark::State& state, Samples& samples, Ours ours, Peer peer) {
  bool oursFirst = false;
  for (auto _ : state) {
    double a = 0, b = 0;
    if (oursFirst) {
      a = ours();
      b = peer();
    } else {
      b = peer();
      a = ours();
    }
    oursFirst = !oursFirst;
    samples.oursMs.push_back(a);
    samples.peerMs.push_back(b);
    // Google Benchmark expects seconds for the whole iteration, while a and b are milliseconds per
    // trip: with a = 2 and b = 3 this is 5 * 20 / 1000 = 0.1 s.
    state.SetIterationTime((a + b) * kBatch / 1000.0);
  }
}

void BM_ScriptCall_BinderAndRunJavaScript(benchmark::State& state) {
  Alternate(state, g_scriptCall, [] { return g_world->BinderScriptCallMs(); }, [] { return g_world->RunJavaScriptMs(); });
}
// The fixed count gives both sides 31 samples each, instead of letting the library choose a number
// from the measured time. Manual time makes it use the value from SetIterationTime.
BENCHMARK(BM_ScriptCall_BinderAndRunJavaScript)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NativeOperation_BinderAndWebChannel(benchmark::State& state) {
  Alternate(state, g_operation, [] { return g_world->BinderOperationMs(); }, [] { return g_world->WebChannelMs(); });
}
BENCHMARK(BM_NativeOperation_BinderAndWebChannel)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);

// The peer is measured afresh here, not taken from the in-process pair, so each ratio compares
// samples from the same stretch of time.
void BM_ScriptCall_ViewAndRunJavaScript(benchmark::State& state) {
  Alternate(state, g_viewScriptCall, [] { return g_world->ViewScriptCallMs(); }, [] { return g_world->RunJavaScriptMs(); });
}
BENCHMARK(BM_ScriptCall_ViewAndRunJavaScript)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NativeOperation_ViewAndWebChannel(benchmark::State& state) {
  Alternate(state, g_viewOperation, [] { return g_world->ViewOperationMs(); }, [] { return g_world->WebChannelMs(); });
}
BENCHMARK(BM_NativeOperation_ViewAndWebChannel)->Iterations(31)->UseManualTime()->Unit(benchmark::kMillisecond);

void PrintSpreads() {
  for (const Samples* s : {&g_scriptCall, &g_operation, &g_viewScriptCall, &g_viewOperation}) {
    const auto line = [](const char* what, const std::vector<double>& v) {
      const Spread q = SpreadOf(v);
      std::printf("  %-26s median %7.3f ms  (quartiles %.3f .. %.3f)\n", what, q.median, q.p25, q.p75);
    };
    std::printf("%zu samples, each the mean of %d round trips:\n", s->oursMs.size(), kBatch);
    line(s->ours, s->oursMs);
    line(s->peer, s->peerMs);
    // Medians of 3 ms for ours and 2 ms for the peer print as 1.50x, so a lower ratio is better
    // for us.
    std::printf("  ratio of medians %.2fx (goal: at most %.1fx)\n", SpreadOf(s->oursMs).median / SpreadOf(s->peerMs).median,
                s->goal);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  {
    // The inner scope destroys the world, and with it shuts the engine down, before the summary is
    // printed.
    World world;
    // Comes after the engine has started, because MakeView changes QT_QPA_PLATFORM for the server
    // process it launches.
    world.MakeView();
    g_world = &world;
    benchmark::RunSpecifiedBenchmarks();
    g_world = nullptr;
    world.EndView();
  }
  PrintSpreads();
  return 0;
}

#include "javascript_binder_bench.moc"
