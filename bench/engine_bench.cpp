// First page and memory of the engine layer against the bare engine, in the same run: the two
// alternate, and each is summed up by its median and quartiles.
//
// The engine starts once per process, so every measurement runs in a child process of this
// program ("--child=bare|bare-windowed|layer|panehost --views=N"), which reports the time from
// engine start to the end of the last page load, and the proportional memory (PSS) of itself and its
// helper processes. The layer's browsers are windowless, so its peer's views are off screen. The
// panehost child is a host: from its first CreateView to the completion of the last view's first
// page, each view in an X11 window of the child; its memory counts the server and the server's
// helper processes too. Its peer shows each view in a window of its own on the same display
// (so both need one). The host's wait for its server before the first CreateView is reported apart.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include "PaneHost.h"
#include "bench/child_runs.h"
#include "cef/engine/cef_browser.h"
#include "cef/engine/tests/support/browser_test_support.h"
#include "com_handler.h"
#include "platform/message_loop.h"
#include "platform/process_list.h"
#include "platform/testing/temp_registry.h"
#include "platform/text_conversion.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kPage = "data:text/html,<html><body><h1>Benchmark</h1><p>A first page.</p></body></html>";
const fs::path kStage = BRIMLOW_STAGE_DIR;

long PssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  }
  return 0;
}

// The given processes and every descendant of theirs, each counted once.
long TreePssKb(std::vector<pid_t> frontier) {
  const auto processes = platform::ListProcesses();
  std::set<pid_t> counted(frontier.begin(), frontier.end());
  while (!frontier.empty()) {
    const pid_t p = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, parent] : processes) {
      if (parent == p && counted.insert(pid).second) frontier.push_back(pid);
    }
  }
  long total = 0;
  for (const pid_t pid : counted) total += PssKb(pid);
  return total;
}

// `server`, when given: a process that counts with its descendants, wherever it is.
// `activationMs`: how long the host waited for its server before the first view was asked for.
void Report(Clock::time_point start, pid_t server = 0, double activationMs = 0) {
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let the helpers settle before measuring
  std::vector<pid_t> roots{getpid()};
  if (server > 0) roots.push_back(server);
  std::printf("%f %ld %f\n", ms, TreePssKb(roots), activationMs);
  std::fflush(stdout);
}

void SetEngineEnvironment() {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("QTWEBENGINE_RESOURCES_PATH", (kStage / "res" / "cef").c_str(), 1);
  setenv("QTWEBENGINE_LOCALES_PATH", (kStage / "res" / "cef" / "locales").c_str(), 1);
  setenv("QTWEBENGINEPROCESS_PATH", (kStage / "bin" / "CefSecondaryProcess").c_str(), 1);
}

// `windowed`: each view a window of its own on the X11 display, as a panehost view is.
int RunBare(int views, bool windowed) {
  const auto start = Clock::now();
  SetEngineEnvironment();
  if (windowed) setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QT_NO_GLIB", "1", 1);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  std::vector<std::string> args{"engine_bench", "--webEngineArgs", "--no-sandbox", "--disable-logging"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  int argc = static_cast<int>(args.size());
  QApplication app(argc, argv.data());
  QWebEngineProfile profile;
  std::vector<std::unique_ptr<QWebEngineView>> all;
  int loaded = 0;
  for (int i = 0; i < views; ++i) {
    auto view = std::make_unique<QWebEngineView>();
    view->setPage(new QWebEnginePage(&profile, view.get()));
    if (!windowed) view->setAttribute(Qt::WA_DontShowOnScreen);
    view->resize(800, 600);
    view->show();
    QObject::connect(view->page(), &QWebEnginePage::loadFinished, [&](bool) {
      if (++loaded == views) app.exit(0);
    });
    view->load(QUrl(QString::fromUtf8(kPage)));
    all.push_back(std::move(view));
  }
  app.exec();
  Report(start);
  all.clear();
  return 0;
}

class LayerClient final : public CefClient, public CefLoadHandler, public CefRenderHandler {
 public:
  explicit LayerClient(int views) : views_(views) {}
  CefRefPtr<CefLoadHandler> GetLoadHandler() override { return this; }
  CefRefPtr<CefRenderHandler> GetRenderHandler() override { return this; }
  void OnLoadEnd(CefRefPtr<CefBrowser>, CefRefPtr<CefFrame>, int) override {
    if (++loaded_ == views_) done.set_value();
  }
  void GetViewRect(CefRefPtr<CefBrowser>, CefRect& rect) override { rect = {0, 0, 800, 600}; }
  void OnPaint(CefRefPtr<CefBrowser>, cef_paint_element_type_t, const RectList&, const void*, int, int) override {}
  std::promise<void> done;

 private:
  int views_;
  int loaded_ = 0;  // TID_UI only
  IMPLEMENT_REFCOUNTING(LayerClient);
};

int RunLayer(int views) {
  const auto start = Clock::now();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  CefSettings settings;
  settings.no_sandbox = 1;
  settings.windowless_rendering_enabled = 1;
  settings.log_severity = LOGSEVERITY_DISABLE;
  settings.resources_dir_path = (kStage / "res" / "cef").string();
  settings.locales_dir_path = (kStage / "res" / "cef" / "locales").string();
  settings.browser_subprocess_path = (kStage / "bin" / "CefSecondaryProcess").string();
  static char program[] = "engine_bench";
  static char* argv[] = {program, nullptr};
  if (!CefInitialize(CefMainArgs(1, argv), settings, nullptr, nullptr)) return 1;
  CefRefPtr<LayerClient> client = new LayerClient(views);
  for (int i = 0; i < views; ++i) {
    CefWindowInfo info;
    info.SetAsWindowless(0);
    CefBrowserHost::CreateBrowser(info, client, kPage, CefBrowserSettings(), nullptr, nullptr);
  }
  client->done.get_future().wait();
  Report(start);
  CefShutdown();
  return 0;
}

// One panehost server with `views` views, each in a window of its own, each on the page.
int RunPanehost(int views) {
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  if (CoInitialize(nullptr) != S_OK) return 1;
  const auto activating = Clock::now();
  platform::com::ComPtr<ICefContextFactory> factory;
  platform::com::ComPtr<ICefContext> context;
  if (FAILED(CoCreateInstance(CLSID_CefContextFactory, nullptr, CLSCTX_LOCAL_SERVER, ICefContextFactory::iid,
                              factory.PutVoid())) ||
      FAILED(factory->CreateContext(nullptr, context.Put())))
    return 1;
  std::vector<std::unique_ptr<cefengine::testing::HostWindow>> windows;
  std::vector<platform::com::ComPtr<ICefView>> made;
  int loaded = 0;
  const auto page = platform::MakeBstr(platform::Utf8ToUtf16(kPage));
  const auto start = Clock::now();
  const double activationMs = std::chrono::duration<double, std::milli>(start - activating).count();
  for (int i = 0; i < views; ++i) {
    windows.push_back(std::make_unique<cefengine::testing::HostWindow>(0, 0, 800, 600));
    context->CreateView(
        static_cast<OLE_HANDLE>(windows.back()->id()), {0}, VARIANT_FALSE,
        panehost::MakeHandler<ICefContextCreateViewCompletedHandler, HRESULT, ICefView*>([&](HRESULT, ICefView* view) {
          if (!view) return S_OK;
          made.emplace_back(view);
          view->Navigate(page.get(), panehost::MakeHandler<ICefViewNavigateCompletedHandler, HRESULT>([&](HRESULT) {
                                       ++loaded;
                                       return S_OK;
                                     }).Get());
          return S_OK;
        }).Get());
  }
  if (!platform::PumpMessagesUntil([&] { return loaded == views; }, std::chrono::seconds(120))) return 1;
  Report(start, platform::com::GetServerProcessId(factory.Get()), activationMs);
  // Destroying a view's window ends its browser; the views go after.
  windows.clear();
  platform::PumpMessagesUntil([] { return false; }, std::chrono::milliseconds(500));
  made.clear();
  context.Reset();
  factory.Reset();
  CoUninitialize();
  return 0;
}

struct Result {
  double firstPageMs = 0;
  long pssKb = 0;
  double activationMs = 0;
};

Result RunChild(const std::string& kind, int views) {
  const std::string text = brimlow::bench::RunSelf({"--child=" + kind, "--views=" + std::to_string(views)});
  Result r;
  if (std::sscanf(text.c_str(), "%lf %ld %lf", &r.firstPageMs, &r.pssKb, &r.activationMs) != 3) {
    throw std::runtime_error("the " + kind + " child reported nothing");
  }
  return r;
}

using brimlow::bench::Spread;
using brimlow::bench::SpreadOf;

// Ours (the engine layer, or a panehost host) against the bare engine, by number of views.
struct Samples {
  std::vector<double> bareMs, oursMs, bareMb, oursMb, ratio, activationMs;
};
std::map<int, Samples> g_samples;       // the layer
std::map<int, Samples> g_hostSamples;   // a panehost host

// Our and bare runs alternate, each pair in turn starting with the other, so that a change in the
// machine's load falls on both alike.
void RunAlternating(benchmark::State& state, const char* ours, const char* peer, Samples& s) {
  const int views = static_cast<int>(state.range(0));
  bool oursFirst = false;
  for (auto _ : state) {
    Result bare, mine;
    if (oursFirst) {
      mine = RunChild(ours, views);
      bare = RunChild(peer, views);
    } else {
      bare = RunChild(peer, views);
      mine = RunChild(ours, views);
    }
    oursFirst = !oursFirst;
    s.bareMs.push_back(bare.firstPageMs);
    s.oursMs.push_back(mine.firstPageMs);
    s.bareMb.push_back(static_cast<double>(bare.pssKb) / 1024.0);
    s.oursMb.push_back(static_cast<double>(mine.pssKb) / 1024.0);
    s.ratio.push_back(mine.firstPageMs / bare.firstPageMs);
    if (mine.activationMs > 0) s.activationMs.push_back(mine.activationMs);
    state.SetIterationTime((bare.firstPageMs + mine.firstPageMs) / 1000.0);
  }
}

void BM_FirstPage_LayerAndBareEngine(benchmark::State& state) {
  RunAlternating(state, "layer", "bare", g_samples[static_cast<int>(state.range(0))]);
}
BENCHMARK(BM_FirstPage_LayerAndBareEngine)->Arg(1)->Arg(5)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FirstPage_PanehostAndBareEngine(benchmark::State& state) {
  RunAlternating(state, "panehost", "bare-windowed", g_hostSamples[static_cast<int>(state.range(0))]);
}
BENCHMARK(BM_FirstPage_PanehostAndBareEngine)->Arg(1)->Arg(5)->Iterations(11)->UseManualTime()->Unit(benchmark::kMillisecond);

void PrintSpreads() {
  const auto print = [](const char* ours, const char* peer, const std::map<int, Samples>& samples) {
    for (const auto& [views, s] : samples) {
      const auto line = [](const std::string& what, const std::vector<double>& v, const char* unit) {
        const Spread q = SpreadOf(v);
        std::printf("  %-26s median %8.2f%s  (quartiles %.2f .. %.2f)\n", what.c_str(), q.median, unit, q.p25, q.p75);
      };
      std::printf("%d view(s), %s against %s, %zu alternating runs each:\n", views, ours, peer, s.ratio.size());
      line(std::string(peer) + " first page", s.bareMs, " ms");
      line(std::string(ours) + " first page", s.oursMs, " ms");
      line(std::string(peer) + " memory", s.bareMb, " MB");
      line(std::string(ours) + " memory", s.oursMb, " MB");
      line("time ratio", s.ratio, "x");
      std::printf("  goal: time ratio within 1.10x; memory ratio %.2fx\n",
                  SpreadOf(s.oursMb).median / SpreadOf(s.bareMb).median);
      if (!s.activationMs.empty()) line("before: server start", s.activationMs, " ms");
    }
  };
  print("layer", "bare", g_samples);
  print("panehost", "windowed bare", g_hostSamples);
  // Memory per extra view: the five-view run less the one-view run, over four.
  if (g_hostSamples.count(1) != 0 && g_hostSamples.count(5) != 0) {
    const auto perView = [](const std::vector<double>& one, const std::vector<double>& five) {
      return (SpreadOf(five).median - SpreadOf(one).median) / 4;
    };
    const double host = perView(g_hostSamples[1].oursMb, g_hostSamples[5].oursMb);
    const double bare = perView(g_hostSamples[1].bareMb, g_hostSamples[5].bareMb);
    std::printf("memory per extra view: panehost %.2f MB against %.2f MB bare: %.2fx (goal: within 1.10x)\n", host,
                bare, host / bare);
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--child=", 0) != 0) continue;
    const int views = i + 1 < argc ? std::atoi(std::string(argv[i + 1]).substr(8).c_str()) : 1;
    if (arg == "--child=panehost") return RunPanehost(views);
    if (arg == "--child=bare-windowed") return RunBare(views, true);
    return arg == "--child=bare" ? RunBare(views, false) : RunLayer(views);
  }
  // The panehost children find the server registered here.
  const platform::testing::TempRegistry registry;
  if (std::system(PANEHOST " /RegServerPerUser") != 0) return 1;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintSpreads();
  return 0;
}
