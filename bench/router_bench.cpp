// A page -> browser -> page round trip through the message router (cefclientSendQuery answered at
// once by a handler) against a raw QWebChannel round trip (a page calling a QObject method that
// returns its argument), in the same run: the two alternate, and each is summed up by its median
// and quartiles. The router's round trip is measured in the main frame and in a sub-frame.
//
// The engine starts once per process, so every measurement runs in a child process of this
// program ("--child=raw|router"), which prints microseconds per round trip (the router child: main
// frame, then sub-frame).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>

#include "bench/child_runs.h"
#include "cef/engine/tests/support/browser_test_support.h"
#include "cef/libcef_client/browser/message_router_browser_side.h"
#include "cef/libcef_client/client_app.h"
#include "cefsetup/routing_render_process_app_delegate.h"

namespace {

namespace fs = std::filesystem;
using cefclient::browser::CMessageRouterBrowserSide;

constexpr int kWarmUp = 100;
constexpr int kTrips = 1000;

// Runs kWarmUp then kTrips sequential round trips with trip(i, next), then done(microseconds per trip).
std::string LoopScript(const std::string& trip, const std::string& done) {
  // On entry to next, i is the number of trips finished. The clock starts at i = 100 and stops at
  // i = 1100, so exactly 1000 trips are timed. performance.now() counts milliseconds: 250 ms over
  // 1000 trips gives 250 * 1000 / 1000 = 250 microseconds per trip. Since trip gets next as its
  // continuation, a new trip starts only when the previous reply has arrived.
  return "(() => { const trip = " + trip + "; const done = " + done + "; let i = 0, start = 0;\n"
         "const next = () => { if (i === " + std::to_string(kWarmUp) + ") start = performance.now();\n"
         "  if (i === " + std::to_string(kWarmUp + kTrips) + ") { done((performance.now() - start) * 1000 / " +
         std::to_string(kTrips) + "); return; }\n"
         "  trip(i++, next); };\n"
         "next(); })();";
}

// ---- raw: the bare engine, one QWebChannel object.
class Echo : public QObject {
  Q_OBJECT
 public:
  Q_INVOKABLE double echo(double value) { return value; }
  // The page calls this once its loop has ended. The printed number is what the parent's RunChild
  // parses, and exit(0) makes app.exec() in RunRaw return.
  Q_INVOKABLE void done(double microseconds) {
    std::printf("%f\n", microseconds);
    std::fflush(stdout);
    QCoreApplication::exit(0);
  }
};

int RunRaw() {
  const fs::path stage = BRIMLOW_STAGE_DIR;
  // The environment has to be complete before the application and the engine start, as they read
  // it while starting.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QT_NO_GLIB", "1", 1);
  setenv("QTWEBENGINE_RESOURCES_PATH", (stage / "res" / "cef").c_str(), 1);
  setenv("QTWEBENGINE_LOCALES_PATH", (stage / "res" / "cef" / "locales").c_str(), 1);
  setenv("QTWEBENGINEPROCESS_PATH", (stage / "bin" / "CefSecondaryProcess").c_str(), 1);
  // Qt wants this attribute set before the application object is created.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  std::vector<std::string> args{"router_bench", "--webEngineArgs", "--no-sandbox", "--disable-logging"};
  // These pointers lead into the strings of args, and QApplication keeps using argc and argv, so
  // all three must outlive app and args must not be changed from here on.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  int argc = static_cast<int>(args.size());
  QApplication app(argc, argv.data());
  // Declared before the page so that it is destroyed after it; a profile must outlive its pages.
  QWebEngineProfile profile;
  QWebEnginePage page(&profile);
  QFile channelJs(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
  if (!channelJs.open(QIODevice::ReadOnly)) return 1;
  QWebEngineScript script;
  script.setSourceCode(QString::fromUtf8(channelJs.readAll()));
  // Injected at document creation and into the main world, so that the QWebChannel constructor is
  // already defined there when the script run after loading uses it.
  script.setInjectionPoint(QWebEngineScript::DocumentCreation);
  script.setWorldId(QWebEngineScript::MainWorld);
  page.scripts().insert(script);
  QWebChannel channel;
  Echo echo;
  channel.registerObject(QStringLiteral("echo"), &echo);
  page.setWebChannel(&channel);
  // Connected before load() is called, so that the signal cannot be missed.
  QObject::connect(&page, &QWebEnginePage::loadFinished, [&](bool) {
    // A reply that differs from the number sent throws before next(), so the loop stops instead of
    // timing wrong answers.
    const std::string loop = LoopScript("(i, next) => echo.echo(i, (v) => { if (v !== i) throw 0; next(); })",
                                        "(us) => echo.done(us)");
    // The loop is placed inside the channel's ready callback, because only there is the echo
    // object available; both script pieces above refer to it by that name.
    page.runJavaScript(QString::fromStdString(
        "new QWebChannel(qt.webChannelTransport, (c) => { const echo = c.objects.echo;\n" + loop + "});"));
  });
  page.load(QUrl(QStringLiteral("data:text/html,<html><body>raw</body></html>")));
  return app.exec();
}

// ---- router: the engine layer with the routing delegate, a handler that answers at once.
class EchoHandler final : public CMessageRouterBrowserSide::Handler {
 public:
  bool OnQuery(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, std::uint64_t, const CefString&, CefRefPtr<CefListValue> args,
               bool, CefRefPtr<CMessageRouterBrowserSide::Callback> callback) override {
    // The callback is answered before OnQuery returns, so no handler delay enters the measured
    // time. Argument 0 is the loop's counter, sent back unchanged for the page to compare.
    callback->Success(args->GetValue(0));
    return true;
  }
  void OnQueryCanceled(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, std::uint64_t) override {}
  bool OnCallbackResult(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, std::int64_t, const CefString&, bool,
                        CefRefPtr<CefValue>) override {
    return false;
  }
  void OnPageGone(CefRefPtr<CefBrowser>, bool) override {}
  void OnPageLoaded(CefRefPtr<CefBrowser>, bool) override {}
};

// Links two threads: the engine's callbacks fulfil the promises, and the program thread in
// RunRouter waits on their futures. The same object passes process messages to the router, which
// hands queries to the handler.
class RouterClient final : public CefClient, public CefLoadHandler, public CefRenderHandler {
 public:
  // TID_UI.
  void AddHandler() { router_->AddHandler(&handler_); }
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  void OnLoadEnd(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, int) override {
    // This is called for sub-frames as well, but a std::promise can be set only once, so only the
    // main frame's load counts.
    if (frame->IsMain()) loaded.set_value(browser);
  }
  bool OnProcessMessageReceived(CefRefPtr<CefBrowser> browser, CefRefPtr<CefFrame> frame, CefProcessId source,
                                CefRefPtr<CefProcessMessage> message) override {
    // The router sees each message first and claims its own. What it leaves is checked for the
    // page's "done" message, whose first argument is the time per trip.
    if (router_->OnProcessMessageReceived(browser, frame, source, message)) return true;
    if (message->GetName() == CefString("done")) done->set_value(message->GetArgumentList()->GetDouble(0));
    return true;
  }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = {0, 0, 800, 600}; }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&, const void*, int, int) override {}

  std::promise<CefRefPtr<CefBrowser>> loaded;
  std::promise<double>* done = nullptr;  // set by the program thread before each loop

 private:
  // The router is given a plain pointer to this member. Declared before router_, it is destroyed
  // after the client has let go of the router.
  EchoHandler handler_;
  CefRefPtr<CMessageRouterBrowserSide> router_ = new CMessageRouterBrowserSide(cefclient::DefaultMessageRouterConfig());
  IMPLEMENT_REFCOUNTING(RouterClient);
};

int RunRouter() {
  using namespace cefengine::testing;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ScratchHome home;
  TestServer server;
  CefSettings settings = EngineSettings();
  settings.log_severity = LOGSEVERITY_DISABLE;
  cefclient::RenderDelegates delegates{std::make_shared<cefsetup::RoutingRenderProcessAppDelegate>()};
  CefRegisterExtension("bench/expose_bridge", kExposeBridge, nullptr);
  if (!CefInitialize(EngineArgs(), settings, new cefclient::single_process::CClientAppSingleProcess({}, delegates), nullptr)) {
    return 1;
  }
  CefRefPtr<RouterClient> client = new RouterClient();
  // Waiting here ensures that the handler is in place before the browser is created and can send a
  // query.
  RunOnUiAndWait([&] { client->AddHandler(); });
  CefWindowInfo info;
  info.SetAsWindowless(0);
  CefBrowserHost::CreateBrowser(info, client, server.Url("/frames"), CefBrowserSettings(), nullptr, nullptr);
  // CreateBrowser does not hand back the browser, so it is taken from OnLoadEnd, and this blocks
  // until the main frame has loaded.
  CefRefPtr<CefBrowser> browser = client->loaded.get_future().get();
  // The main frame and its sub-frames must all exist before the frame named "same" is looked up
  // below.
  if (!WaitFor([&] { return browser->GetFrameCount() == 3; })) return 1;
  // Unlike the echoed values, the final time travels as a process message of its own, after the
  // clock has been read, so reporting it costs the measurement nothing.
  const std::string loop = LoopScript(
      "(i, next) => cefclientSendQuery('echo', [i], (v) => { if (v !== i) throw 0; next(); }, () => {})",
      "(us) => __cefBridge.send('done', [{t: 4, v: us}])");
  std::vector<double> results;
  for (const CefRefPtr<CefFrame>& frame : {browser->GetMainFrame(), browser->GetFrame("same")}) {
    // A promise is good for one result, so each frame gets a new one, and client->done must point
    // to it before the script starts. Blocking on the future also keeps the two loops from
    // overlapping.
    std::promise<double> done;
    client->done = &done;
    frame->ExecuteJavaScript(loop, "", 0);
    results.push_back(done.get_future().get());
  }
  // The order matters: the parent reads the first number as the main frame's and the second as the
  // sub-frame's.
  std::printf("%f %f\n", results[0], results[1]);
  std::fflush(stdout);
  CefShutdown();
  return 0;
}

// ---- the parent: alternating children.
std::vector<double> RunChild(const std::string& kind) {
  // Reads numbers until the text ends or something else turns up: one value from a raw child, two
  // from a router child. A router child that gives up early prints none.
  std::istringstream text(brimlow::bench::RunSelf({"--child=" + kind}));
  std::vector<double> values;
  for (double v = 0; text >> v;) values.push_back(v);
  return values;
}

using brimlow::bench::SpreadOf;

struct Samples {
  // The ratios are kept per pair of runs rather than derived from the medians. If load doubles
  // both times, from 100 and 150 to 200 and 300 microseconds, the ratio stays 1.5.
  std::vector<double> raw, main, sub, mainToRaw, subToMain;
} g_samples;

// Raw and router runs alternate, each pair in turn starting with the other, so that a change in
// the machine's load falls on both alike.
void BM_RoundTrip_RouterAndRawChannel(benchmark::State& state) {
  bool routerFirst = false;
  for (auto _ : state) {
    std::vector<double> raw, router;
    if (routerFirst) {
      router = RunChild("router");
      raw = RunChild("raw");
    } else {
      raw = RunChild("raw");
      router = RunChild("router");
    }
    routerFirst = !routerFirst;
    // Checked before the second value is used, and a router child that printed nothing also ends
    // the run here.
    if (router.size() != 2) throw std::runtime_error("the router child reported no sub-frame");
    g_samples.raw.push_back(raw[0]);
    g_samples.main.push_back(router[0]);
    g_samples.sub.push_back(router[1]);
    g_samples.mainToRaw.push_back(router[0] / raw[0]);
    g_samples.subToMain.push_back(router[1] / router[0]);
    // Manual time counts only the timed trips of the raw channel and the main frame, without
    // process start, warm-up or the sub-frame. With 100 and 150 microseconds it is 250 * 1000 /
    // 1e6 = 0.25 seconds.
    state.SetIterationTime((raw[0] + router[0]) * kTrips / 1e6);
  }
}
// With seven iterations, raw goes first in four pairs and the router in three.
BENCHMARK(BM_RoundTrip_RouterAndRawChannel)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

void PrintSpreads() {
  const Samples& s = g_samples;
  const auto line = [](const char* what, const std::vector<double>& v, const char* unit) {
    const brimlow::bench::Spread q = SpreadOf(v);
    std::printf("  %-24s median %8.2f%s  (quartiles %.2f .. %.2f)\n", what, q.median, unit, q.p25, q.p75);
  };
  std::printf("%zu alternating runs, %d round trips each:\n", s.raw.size(), kTrips);
  line("raw QWebChannel", s.raw, " us");
  line("router, main frame", s.main, " us");
  line("router, sub-frame", s.sub, " us");
  line("router main / raw", s.mainToRaw, "x");
  line("router sub / main", s.subToMain, "x");
  std::printf("  goals: router main / raw at most 2x, sub / main at most 3x\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Handled before the benchmark library sees the arguments. A child must return from here, or it
  // would run the benchmark itself and start children of its own.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--child=raw") return RunRaw();
    if (arg == "--child=router") return RunRouter();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The samples are gathered while the benchmarks run, so the summary can only come after them.
  PrintSpreads();
  return 0;
}

#include "router_bench.moc"
