#include "panehost/module/pane_host_module.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include <boost/log/trivial.hpp>

#include "PaneHost.h"
#include "panehost/api/cef_context_factory.h"
#include "panehost/api/cef_environment_options.h"
#include "panehost/module/registry_scripts.h"
#include "platform/com/type_library.h"
#include "platform/message_loop.h"
#include "platform/text_conversion.h"

namespace panehost {
namespace {

std::atomic<PaneHostModule*> current{nullptr};

// The class object table, in this order.
struct ClassEntry {
  const CLSID* clsid;
  std::u16string_view script;
  platform::com::ComPtr<IClassFactory> (*makeFactory)();
};

template <class T>
platform::com::ComPtr<IClassFactory> MakeFactory() {
  return platform::com::MakeComObject<platform::com::ClassFactory<T>>();
}

const ClassEntry kClasses[] = {
    {&CLSID_CefContextFactory, kCefContextFactoryScript, &MakeFactory<CefContextFactory>},
    {&CLSID_CefEnvironmentOptions, kCefEnvironmentOptionsScript, &MakeFactory<CefEnvironmentOptions>},
};

// A switch matches a token that follows '-' or '/' when the token is the switch name, in any
// case, followed by the end, a space or a tab.
bool MatchesAt(std::u16string_view line, std::size_t at, std::u16string_view name) {
  if (line.size() - at < name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t c = line[at + i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    char16_t n = name[i];
    if (n >= u'A' && n <= u'Z') n = static_cast<char16_t>(n - u'A' + u'a');
    if (c != n) return false;
  }
  const std::size_t end = at + name.size();
  return end == line.size() || line[end] == u' ' || line[end] == u'\t';
}

std::u16string ModulePath() {
  std::error_code error;
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return platform::Utf8ToUtf16(path.string());
}

}  // namespace

PaneHostModule::PaneHostModule() : mainThreadId_(GetCurrentThreadId()) {
  current = this;
  // Logging starts before COM and before the command line is read.
  log_.Start();
  fatalEndRecord_.emplace(log_.FilePath());
  log_.WriteHeader();
}

PaneHostModule::~PaneHostModule() {
  log_.Stop();
  if (monitor_.joinable()) monitor_.detach();
  if (monitorDone_) CloseHandle(monitorDone_);
  if (shutdownEvent_) CloseHandle(shutdownEvent_);
  current = nullptr;
}

PaneHostModule* PaneHostModule::Current() { return current; }

LONG PaneHostModule::Lock() {
  const auto count = static_cast<LONG>(CoAddRefServerProcess());
  lockCount_ = count;
  return count;
}

LONG PaneHostModule::Unlock() {
  const auto left = static_cast<LONG>(CoReleaseServerProcess());
  lockCount_ = left;
  if (left != 0) return left;
  log_.WriteSessionRecord("the host holds no object of this server any more: the server ends");
  if (delayShutdown_ && shutdownEvent_) {
    SetEvent(shutdownEvent_);
  } else {
    quitPosted_ = true;
    PostThreadMessageW(mainThreadId_, WM_QUIT, 0, 0);
  }
  return left;
}

LONG PaneHostModule::GetLockCount() { return lockCount_; }

IGlobalInterfaceTable* PaneHostModule::GetGITPtr() {
  if (!git_) {
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                     IGlobalInterfaceTable::iid, git_.PutVoid());
  }
  return git_.Get();
}

HRESULT PaneHostModule::AddCommonRGSReplacements(platform::com::Registrar* registrar) {
  const std::pair<std::u16string_view, GUID> keys[] = {
      {u"APPID", LIBID_PaneHost},
      {u"PANE_HOST_TYPELIB", LIBID_PaneHost},
      {u"CEF_CONTEXT_FACTORY_CLSID", CLSID_CefContextFactory},
      {u"CEF_ENVIRONMENT_OPTIONS_CLSID", CLSID_CefEnvironmentOptions},
  };
  for (const auto& [key, guid] : keys) {
    if (const HRESULT hr = registrar->AddReplacement(key, platform::GuidToRegistryString(guid));
        FAILED(hr))
      return hr;
  }
  return S_OK;
}

PaneHostModule::Switch PaneHostModule::ParseCommandLine(std::u16string_view line) {
  constexpr std::pair<std::u16string_view, Switch> kSwitches[] = {
      {u"UnregServer", Switch::kUnregServer},
      {u"RegServer", Switch::kRegServer},
      {u"UnregServerPerUser", Switch::kUnregServerPerUser},
      {u"RegServerPerUser", Switch::kRegServerPerUser},
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] != u'-' && line[i] != u'/') continue;
    for (const auto& [name, which] : kSwitches) {
      if (MatchesAt(line, i + 1, name)) return which;
    }
  }
  return Switch::kNone;
}

HRESULT PaneHostModule::RunScript(std::u16string_view script, bool doRegister, bool perUser) {
  platform::com::Registrar registrar;
  const std::u16string path = ModulePath();
  HRESULT hr = registrar.AddReplacement(u"Module", u"\"" + path + u"\"");
  if (SUCCEEDED(hr)) hr = registrar.AddReplacement(u"Module_Raw", path);
  if (SUCCEEDED(hr)) hr = AddCommonRGSReplacements(&registrar);
  if (FAILED(hr)) return hr;
  return doRegister ? registrar.ResourceRegister(script, perUser)
                    : registrar.ResourceUnregister(script, perUser);
}

HRESULT PaneHostModule::RegisterServer(bool perUser) {
  HRESULT hr = RunScript(kAppIdScript, true, perUser);
  for (const ClassEntry& entry : kClasses) {
    if (SUCCEEDED(hr)) hr = RunScript(entry.script, true, perUser);
  }
  if (FAILED(hr)) return hr;
  const std::u16string path = ModulePath();
  return perUser ? platform::com::RegisterTypeLibForUser(panehost::typelib::kTypeLibrary, path)
                 : platform::com::RegisterTypeLib(panehost::typelib::kTypeLibrary, path);
}

HRESULT PaneHostModule::UnregisterServer(bool perUser) {
  HRESULT hr = S_OK;
  for (const ClassEntry& entry : kClasses) {
    if (SUCCEEDED(hr)) hr = RunScript(entry.script, false, perUser);
  }
  if (SUCCEEDED(hr)) {
    hr = perUser ? platform::com::UnRegisterTypeLibForUser(panehost::typelib::kTypeLibrary)
                 : platform::com::UnRegisterTypeLib(panehost::typelib::kTypeLibrary);
  }
  if (SUCCEEDED(hr)) hr = RunScript(kAppIdScript, false, perUser);
  return hr;
}

HRESULT PaneHostModule::RegisterClassObjects() {
  for (const ClassEntry& entry : kClasses) {
    DWORD cookie = 0;
    // Single-use (no REGCLS_MULTIPLEUSE): each client gets a process of its own.
    const HRESULT hr = CoRegisterClassObject(*entry.clsid, entry.makeFactory().Get(),
                                             CLSCTX_LOCAL_SERVER, REGCLS_SUSPENDED, &cookie);
    if (FAILED(hr)) return hr;
    cookies_.push_back(cookie);
  }
  shutdownEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  monitorDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!shutdownEvent_ || !monitorDone_) {
    RevokeClassObjects();
    return E_FAIL;
  }
  try {
    monitor_ = std::thread([this] { MonitorShutdown(); });
  } catch (const std::system_error&) {
    RevokeClassObjects();
    return E_FAIL;
  }
  // A client gone before it activated anything, or whose connection broke, left nothing to
  // release: the server ends as after the last release.
  platform::com::OnStartingClientGone([this] {
    log_.WriteSessionRecord("the connection to the host closed");
    if (lockCount_ == 0) SetEvent(shutdownEvent_);
  });
  const HRESULT hr = CoResumeClassObjects();
  if (FAILED(hr)) {
    SetEvent(shutdownEvent_);
    if (WaitForSingleObject(monitorDone_, timeOut_ * 2) == WAIT_OBJECT_0) monitor_.join();
    RevokeClassObjects();
  }
  return hr;
}

void PaneHostModule::MonitorShutdown() {
  WaitForSingleObject(shutdownEvent_, INFINITE);
  quitPosted_ = true;
  PostThreadMessageW(mainThreadId_, WM_QUIT, 0, 0);
  SetEvent(monitorDone_);
}

HRESULT PaneHostModule::RevokeClassObjects() {
  platform::com::OnStartingClientGone(nullptr);
  for (DWORD cookie : cookies_) {
    if (const HRESULT hr = CoRevokeClassObject(cookie); FAILED(hr)) return hr;
  }
  cookies_.clear();
  return S_OK;
}

int PaneHostModule::Run(const std::vector<std::u16string>& arguments) {
  HRESULT exitCode = CoInitialize(nullptr);
  if (FAILED(exitCode)) return exitCode;
  comInitialized_ = true;

  std::u16string line;
  for (const auto& argument : arguments) line += (line.empty() ? u"" : u" ") + argument;
  switch (ParseCommandLine(line)) {
    case Switch::kUnregServer:
      exitCode = UnregisterServer(false);
      break;
    case Switch::kRegServer:
      exitCode = RegisterServer(false);
      break;
    case Switch::kUnregServerPerUser:
      exitCode = UnregisterServer(true);
      break;
    case Switch::kRegServerPerUser:
      exitCode = RegisterServer(true);
      break;
    case Switch::kNone:
      exitCode = RegisterClassObjects();
      if (exitCode == S_OK) {
        MSG msg;
        while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
        exitCode = RevokeClassObjects();
        // A loop that ended without the monitor leaves it waiting; the process ends anyway.
        if (WaitForSingleObject(monitorDone_, 0) == WAIT_OBJECT_0) monitor_.join();
        if (!quitPosted_) {
          BOOST_LOG_TRIVIAL(warning) << "the message loop ended on a quit message of unknown origin, with "
                                     << lockCount_ << " server locks left";
        }
        if (delayShutdown_) std::this_thread::sleep_for(std::chrono::milliseconds(pause_));
      }
      break;
  }
  git_.Reset();
  if (comInitialized_) CoUninitialize();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(exitCode));
  log_.WriteSessionRecord(std::string("the process ends with exit code ") + code);
  return exitCode;
}

}  // namespace panehost
