/*
 * Builds the application object that fits the kind of process and carries the process through its
 * start. The delegates collected beforehand are passed to that object as it is constructed, so
 * they have to be added before Run. Run gives the command line and the application to
 * CefExecuteProcess, and only a process that is not a helper goes on to initialize a main context
 * and keep it.
 */
#include "cef/libcef_client/application_bootstrapper.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <boost/log/trivial.hpp>

namespace cefclient {
namespace {

// This process's arguments, kept for the life of the process as the engine may read them.
CefMainArgs ProcessMainArgs() {
  // argv points into the strings held here, so words is filled completely before any address is
  // taken; a later push_back could move the strings and leave argv dangling.
  static std::vector<std::string> words;
  static std::vector<char*> argv;
  if (argv.empty()) {
    std::vector<CefString> line;
    CefCommandLine::GetGlobalCommandLine()->GetArgv(line);
    for (const auto& w : line) words.push_back(w.ToString());
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
  }
  // The count leaves out the closing null pointer: two words give a count of 2 and an argv of
  // three entries.
  return CefMainArgs(static_cast<int>(words.size()), argv.data());
}

}  // namespace

void ApplicationBootstrapper::AddBrowserProcessAppDelegate(std::shared_ptr<browser::CBrowserProcessAppDelegate> delegate) {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  if (!browserDelegates_.insert(std::move(delegate)).second) {
    throw std::invalid_argument("The browser process app delegate has already been added");
  }
}

void ApplicationBootstrapper::AddRenderProcessAppDelegate(std::shared_ptr<renderer::CRenderProcessAppDelegate> delegate) {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  if (!renderDelegates_.insert(std::move(delegate)).second) {
    throw std::invalid_argument("The renderer process app delegate has already been added");
  }
}

CefRefPtr<CClientApp> ApplicationBootstrapper::CreateApp() { return CreateApp(GetProcessType(nullptr)); }

CefRefPtr<CClientApp> ApplicationBootstrapper::CreateApp(ProcessType type) {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  switch (type) {
    case ProcessType::Browser: return new browser::CClientAppBrowser(browserDelegates_);
    case ProcessType::Renderer: return new renderer::CClientAppRenderer(renderDelegates_);
    case ProcessType::Other: return new CClientAppOther();
    case ProcessType::SingleProcess:
      return new single_process::CClientAppSingleProcess(browserDelegates_, renderDelegates_);
  }
  BOOST_LOG_TRIVIAL(fatal) << "[ApplicationBootstrapper(75)] Check failed: false. ";
  throw std::logic_error("error");
}

bool ApplicationBootstrapper::Run(void*, const CefSettings& settings) {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  CefSettings copied = settings;
  CefRefPtr<CClientApp> app = CreateApp();
  const CefMainArgs mainArgs = ProcessMainArgs();
  // CefExecuteProcess returns -1 at once in the browser process, and the exit code, zero or above,
  // once a helper process has done its work.
  if (CefExecuteProcess(mainArgs, app, nullptr) >= 0) return false;
  copied.no_sandbox = 1;
  auto context = std::make_unique<browser::CMainContext>();
  context->Initialize(mainArgs, copied, app, nullptr);
  // Stored only after Initialize has returned, so an exception from it leaves mainContext_ as it
  // was.
  mainContext_ = std::move(context);
  return true;
}

}  // namespace cefclient
