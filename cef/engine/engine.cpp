// Start-up and shut-down of the engine thread, and the task queue of TID_UI.
#include <condition_variable>
#include <cstring>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QTimer>
#include <QWebEngineProfile>
#include <boost/log/trivial.hpp>

#include "cef/engine/cef_helpers.h"
#include "cef/engine/engine_internal.h"
#include "platform/process_list.h"
#include "platform/thread_checker.h"

// The page-side script is a resource of this static library; nothing else pulls it in.
static void InitEngineResources() { Q_INIT_RESOURCE(engine); }

namespace cefengine {
namespace {

struct Engine {
  std::mutex lock;
  std::condition_variable changed;
  std::thread thread;
  std::thread::id uiThreadId;
  std::thread::id uiThreadForTesting;  // plays TID_UI while the engine does not run
  bool everStarted = false;
  bool running = false;     // the UI thread takes tasks
  bool startAbandoned = false;  // CefInitialize stopped waiting: a late thread ends at once
  std::chrono::milliseconds startTimeout{30000};  // how long CefInitialize waits for the thread
  QObject* dispatcher = nullptr;  // lives on the UI thread
  QTimer* inputWake = nullptr;    // TID_UI, a child of the dispatcher
  QWebEngineProfile* profile = nullptr;
  CefRefPtr<CefApp> app;
  CefString proxyServer;
  std::filesystem::path helperPath;
  std::vector<std::pair<CefString, CefString>> extensions;  // name, code; in registration order
};

Engine& State() {
  static Engine engine;
  return engine;
}

// CefInitialize, CefExecuteProcess and CefShutdown come from one thread of the program.
platform::ThreadChecker& ProgramThread() {
  static platform::ThreadChecker checker;  // bound to the first caller
  return checker;
}

bool PathMissing(const CefString& path) {
  if (path.empty()) return false;
  std::error_code ec;
  if (std::filesystem::exists(path.ToString(), ec)) return false;
  BOOST_LOG_TRIVIAL(warning) << "engine: path doesn't exist: " << path.ToString();
  return true;
}

void SetEnvPath(const char* name, const CefString& path) {
  if (!path.empty()) setenv(name, path.ToString().c_str(), 1);
}

QWebEngineProfile* MakeProfile(const CefSettings& settings) {
  QWebEngineProfile* profile = nullptr;
  if (settings.cache_path.empty()) {
    profile = new QWebEngineProfile();  // off the record: nothing touches the disk
  } else {
    const QString cache = QString::fromStdU16String(settings.cache_path);
    const QString data = settings.user_data_path.empty() ? cache : QString::fromStdU16String(settings.user_data_path);
    // A named profile opens its preferences in the data location as it is built, before a path can
    // be given: that location points into the user data folder meanwhile.
    const bool hadDataHome = qEnvironmentVariableIsSet("XDG_DATA_HOME");
    const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(data + QStringLiteral("/engine")));
    profile = new QWebEngineProfile(QStringLiteral("Default"));
    if (hadDataHome) {
      qputenv("XDG_DATA_HOME", dataHome);
    } else {
      qunsetenv("XDG_DATA_HOME");
    }
    profile->setCachePath(cache);
    profile->setPersistentStoragePath(data);
    profile->setHttpCacheType(QWebEngineProfile::DiskHttpCache);
  }
  if (!settings.user_agent.empty()) {
    profile->setHttpUserAgent(QString::fromStdU16String(settings.user_agent));
  } else if (!settings.user_agent_product.empty()) {
    QString agent = profile->httpUserAgent();
    agent.replace(QRegularExpression(QStringLiteral("Chrome/[0-9.]+")), QString::fromStdU16String(settings.user_agent_product));
    profile->setHttpUserAgent(agent);
  }
  return profile;
}

// The pages' renderers are the helper program's, which stands for the application's sub-process
// program: that one runs the message router's renderer half with the default names whatever the
// application registers. An application with a render-process handler (single process) brings its own.
void RegisterDefaultMessageRouter() {
  QFile router(QStringLiteral(":/cef/engine/js/message_router.js"));
  if (!router.open(QIODevice::ReadOnly)) {
    BOOST_LOG_TRIVIAL(error) << "engine: the message router's page script is missing";
    return;
  }
  CefRegisterExtension("cefclient/message_router", QString::fromUtf8(router.readAll()).toStdU16String(), nullptr);
}

// Qt's own messages go to the program's log like the engine's, never straight to the terminal of
// whoever started the program: Qt WebEngine's start-up parameter dump is debug output, and so is
// the note that the application object is not on the program's first thread, which is by design.
void LogQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  using boost::log::trivial::severity_level;
  severity_level level = severity_level::debug;
  if (type == QtWarningMsg) level = severity_level::warning;
  if (type == QtCriticalMsg) level = severity_level::error;
  if (type == QtFatalMsg) level = severity_level::fatal;
  if (text.contains(QLatin1String("was not created in the main() thread"))) level = severity_level::debug;
  BOOST_LOG_SEV(boost::log::trivial::logger::get(), level)
      << "Qt" << (context.category && std::strcmp(context.category, "default") != 0 ? std::string(" ") + context.category : "")
      << ": " << text.trimmed().toStdString();
}

void RunEngine(std::vector<std::string> arguments, CefSettings settings) {
  Engine& e = State();
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  int argc = static_cast<int>(arguments.size());

  qInstallMessageHandler(LogQtMessage);
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QCoreApplication::setOrganizationName(QStringLiteral("Brimlow Solutions"));
  QCoreApplication::setApplicationName(QStringLiteral(BRIMLOW_PRODUCT_NAME));
  auto* app = new QApplication(argc, argv.data());
  InitEngineResources();
  app->setQuitOnLastWindowClosed(false);
  auto* dispatcher = new QObject();
  e.inputWake = new QTimer(dispatcher);
  QWebEngineProfile* profile = MakeProfile(settings);
  {
    std::unique_lock guard(e.lock);
    if (e.startAbandoned) {
      e.inputWake = nullptr;
      guard.unlock();
      delete profile;
      delete dispatcher;
      delete app;
      return;
    }
    e.dispatcher = dispatcher;
    e.profile = profile;
    e.uiThreadId = std::this_thread::get_id();
    e.running = true;
  }
  e.changed.notify_all();
  if (CefRefPtr<CefRenderProcessHandler> handler = e.app ? e.app->GetRenderProcessHandler() : nullptr) {
    handler->OnWebKitInitialized();
  } else {
    RegisterDefaultMessageRouter();
  }
  if (CefRefPtr<CefBrowserProcessHandler> handler = e.app ? e.app->GetBrowserProcessHandler() : nullptr) {
    handler->OnContextInitialized();
  }

  app->exec();

  {
    std::lock_guard guard(e.lock);
    e.running = false;
    e.dispatcher = nullptr;
    e.inputWake = nullptr;
    e.profile = nullptr;
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // closed views and pages
  delete profile;  // after its pages
  delete dispatcher;
  delete app;  // tears Chromium down; its helper processes end with it
}

// The helper's zygotes outlive the engine's teardown (they would end only with this process), so
// whatever helper is left among this process's children is ended and reaped.
void EndHelperProcesses(const std::filesystem::path& helper) {
  std::error_code ec;
  const auto target = std::filesystem::canonical(helper, ec);
  if (ec) return;
  std::vector<pid_t> helpers;
  for (const auto& [pid, parent] : platform::ListProcesses()) {
    std::error_code exeError;
    const auto exe = std::filesystem::path("/proc") / std::to_string(pid) / "exe";
    if (parent != getpid() || std::filesystem::read_symlink(exe, exeError) != target) continue;
    helpers.push_back(pid);
  }
  for (const pid_t pid : helpers) kill(pid, SIGTERM);
  for (const pid_t pid : helpers) {
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
}

}  // namespace

bool PostToUi(std::function<void()> fn, std::int64_t delayMs) {
  Engine& e = State();
  std::lock_guard guard(e.lock);
  if (!e.running) return false;
  QObject* dispatcher = e.dispatcher;
  if (delayMs <= 0) {
    QMetaObject::invokeMethod(dispatcher, std::move(fn), Qt::QueuedConnection);
  } else {
    QMetaObject::invokeMethod(
        dispatcher, [dispatcher, fn = std::move(fn), delayMs]() mutable {
          QTimer::singleShot(std::chrono::milliseconds(delayMs), dispatcher, std::move(fn));
        },
        Qt::QueuedConnection);
  }
  return true;
}

void WakeForWindowInput() {
  CEF_REQUIRE_UI_THREAD();
  // Qt's X event reader wakes the loop of Qt's main thread: the program's first thread, where Qt's
  // own libraries make objects while they load, never this one. Input would wait for the next task
  // to wake this loop; a short timer lets it in. Browsers without windows need none.
  QTimer* timer = State().inputWake;
  if (timer && !timer->isActive()) timer->start(10);
}

bool RunOnUi(std::function<void()> fn) {
  if (CefCurrentlyOn(TID_UI)) {
    fn();
    return true;
  }
  return PostToUi(std::move(fn));
}

QWebEngineProfile* Profile() { return State().profile; }

QString ExtensionsSource() {
  Engine& e = State();
  std::lock_guard guard(e.lock);
  QString source;
  for (const auto& [name, code] : e.extensions) {
    source += QStringLiteral("\n{\n") + QString::fromStdU16String(code) + QStringLiteral("\n}\n");
  }
  return source;
}
CefRefPtr<CefApp> Application() { return State().app; }
CefString ProxyServer() { return State().proxyServer; }

void SetStartTimeoutForTesting(std::chrono::milliseconds timeout) {
  Engine& e = State();
  std::lock_guard guard(e.lock);
  e.startTimeout = timeout;
}

void SetUiThreadForTesting(std::thread::id thread) {
  Engine& e = State();
  std::lock_guard guard(e.lock);
  e.uiThreadForTesting = thread;
}

}  // namespace cefengine

using namespace cefengine;

CefRefPtr<CefClient> CefBrowserProcessHandler::GetDefaultClient() { return nullptr; }
CefRefPtr<CefLoadHandler> CefRenderProcessHandler::GetLoadHandler() { return nullptr; }
CefRefPtr<CefResourceBundleHandler> CefApp::GetResourceBundleHandler() { return nullptr; }
CefRefPtr<CefBrowserProcessHandler> CefApp::GetBrowserProcessHandler() { return nullptr; }
CefRefPtr<CefRenderProcessHandler> CefApp::GetRenderProcessHandler() { return nullptr; }

bool CefPostTask(CefThreadId threadId, CefRefPtr<CefTask> task) {
  return CefPostDelayedTask(threadId, task, 0);
}

bool CefPostDelayedTask(CefThreadId threadId, CefRefPtr<CefTask> task, std::int64_t delay_ms) {
  if (threadId != TID_UI || !task) return false;
  return PostToUi([task] { task->Execute(); }, delay_ms);
}

bool CefCurrentlyOn(CefThreadId threadId) {
  if (threadId != TID_UI) return false;
  Engine& e = State();
  std::lock_guard guard(e.lock);
  return (e.running ? e.uiThreadId : e.uiThreadForTesting) == std::this_thread::get_id();
}

bool CefRegisterExtension(const CefString& extension_name, const CefString& javascript_code,
                          CefRefPtr<CefV8Handler> handler) {
  if (handler || javascript_code.empty()) return false;
  Engine& e = State();
  std::lock_guard guard(e.lock);
  for (auto& [name, code] : e.extensions) {
    if (name == extension_name) {
      code = javascript_code;
      return true;
    }
  }
  e.extensions.emplace_back(extension_name, javascript_code);
  return true;
}

int CefExecuteProcess(const CefMainArgs&, CefRefPtr<CefApp>, void*) {
  DCHECK_CALLED_ON_VALID_THREAD(ProgramThread());
  return -1;
}

bool CefInitialize(const CefMainArgs& args, const CefSettings& settings, CefRefPtr<CefApp> application, void*) {
  DCHECK_CALLED_ON_VALID_THREAD(ProgramThread());
  Engine& e = State();
  {
    std::lock_guard guard(e.lock);
    if (e.everStarted) return false;
  }
  // A wrong helper or resources path aborts the engine, so they are checked while a retry is possible.
  if (PathMissing(settings.resources_dir_path) || PathMissing(settings.locales_dir_path) ||
      PathMissing(settings.browser_subprocess_path)) {
    return false;
  }

  CefRefPtr<CefCommandLine> commandLine = CefCommandLine::CreateCommandLine();
  if (!settings.command_line_args_disabled && args.argc > 0) {
    commandLine->InitFromArgv(args.argc, args.argv);
  }
  if (application) application->OnBeforeCommandLineProcessing(CefString(), commandLine);
  if (commandLine->HasSwitch("winhttp-proxy-resolver")) {
    BOOST_LOG_TRIVIAL(info) << "engine: --winhttp-proxy-resolver is ignored on this platform";
  }

  // Chromium's switches follow --webEngineArgs; the program's own arguments are not for it.
  std::vector<std::string> arguments{args.argc > 0 && args.argv ? args.argv[0] : "brimlow", "--webEngineArgs"};
  if (settings.no_sandbox) arguments.emplace_back("--no-sandbox");
  if (settings.log_severity == LOGSEVERITY_DISABLE) {
    // The engine's processes share the host's standard error; --disable-logging alone leaves
    // their errors there, the level (handed on to every helper process) keeps all but fatal ones out.
    arguments.emplace_back("--disable-logging");
    arguments.emplace_back("--log-level=3");
  }
  if (!settings.locale.empty()) arguments.push_back("--lang=" + settings.locale.ToString());
  std::vector<CefString> argv;
  commandLine->GetArgv(argv);
  for (std::size_t i = 1; i < argv.size() && argv[i] != CefString("--"); ++i) arguments.push_back(argv[i].ToString());

  SetEnvPath("QTWEBENGINE_RESOURCES_PATH", settings.resources_dir_path);
  SetEnvPath("QTWEBENGINE_LOCALES_PATH", settings.locales_dir_path);
  SetEnvPath("QTWEBENGINEPROCESS_PATH", settings.browser_subprocess_path);
  unsetenv("QTWEBENGINE_CHROMIUM_FLAGS");  // it would silently replace the switches above
  // Qt's GLib event loop, run on a thread other than the program's first, leaves X11 input
  // unread until something else wakes the loop; its own loop does not.
  setenv("QT_NO_GLIB", "1", 1);

  std::unique_lock guard(e.lock);
  e.everStarted = true;
  e.app = application;
  e.proxyServer = commandLine->GetSwitchValue("proxy-server");
  e.helperPath = settings.browser_subprocess_path.empty()
                     ? (QLibraryInfo::path(QLibraryInfo::LibraryExecutablesPath) + QStringLiteral("/QtWebEngineProcess")).toStdString()
                     : settings.browser_subprocess_path.ToString();
  e.thread = std::thread(RunEngine, std::move(arguments), settings);
  // Qt's start waits for the display server among others, which may never answer.
  if (!e.changed.wait_for(guard, e.startTimeout, [&e] { return e.running; })) {
    e.startAbandoned = true;
    e.thread.detach();  // joining would wait as long as whatever holds it
    BOOST_LOG_TRIVIAL(error) << "engine: its thread did not start within " << e.startTimeout.count()
                             << " ms; the engine is not started";
    return false;
  }
  return true;
}

void CefShutdown() {
  DCHECK_CALLED_ON_VALID_THREAD(ProgramThread());
  Engine& e = State();
  if (!e.thread.joinable()) return;
  PostToUi([] {
    DestroyAllBrowsers();
    QCoreApplication::exit(0);  // quit() is ignored while a view sits in a foreign window
  });
  e.thread.join();
  EndHelperProcesses(e.helperPath);
  std::lock_guard guard(e.lock);
  e.app = nullptr;
}
