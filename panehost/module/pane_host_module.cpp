/*
 * Drives the whole process through Run, which turns the arguments into one Command and either
 * edits the registry or serves a client. Registering and unregistering walk kClasses and hand each
 * script to RunScript, which fills in its %NAME% placeholders. Serving registers the same table's
 * factories suspended, starts the monitor thread, resumes the factories and then pumps messages.
 * The last Unlock, or a lost client while no lock is held, sets shutdownEvent_; the monitor then
 * posts WM_QUIT, and Run revokes the factories before it closes COM.
 */
#include "panehost/module/pane_host_module.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>

#include <boost/log/trivial.hpp>

#include "PaneHost.h"
#include "panehost/api/cef_context_factory.h"
#include "panehost/api/cef_environment_options.h"
#include "panehost/module/registry_scripts.h"
#include "platform/com/type_library.h"
#include "platform/message_loop.h"
#include "platform/registry/registry.h"
#include "platform/system_messages.h"
#include "platform/text_conversion.h"

namespace panehost {
namespace {

// Set by the constructor and cleared at the end of the destructor. Atomic because ModuleLock reads
// it from whatever thread creates or destroys an object; once it is null, ModuleLock does nothing.
std::atomic<PaneHostModule*> current{nullptr};

// The class object table, in this order.
struct ClassEntry {
  const CLSID* clsid;
  std::u16string_view script;
  // A function rather than a ready factory, so the registration switches, which need only the
  // script, create no COM objects.
  platform::com::ComPtr<IClassFactory> (*makeFactory)();
};

template <class T>
platform::com::ComPtr<IClassFactory> MakeFactory() {
  return platform::com::MakeComObject<platform::com::ClassFactory<T>>();
}

// Adding a class here covers its script and its class object. Its CLSID placeholder must also go
// into AddCommonRGSReplacements, and the text in ReportRegistration names the classes by hand.
const ClassEntry kClasses[] = {
    {&CLSID_CefContextFactory, kCefContextFactoryScript, &MakeFactory<CefContextFactory>},
    {&CLSID_CefEnvironmentOptions, kCefEnvironmentOptionsScript, &MakeFactory<CefEnvironmentOptions>},
};

// Printed to stdout for help and to stderr after a usage error. The 64 in the text has to be kept
// equal to kUsageExitCode by hand.
constexpr char kUsage[] =
    "panehost: the component server that shows web pages inside a host program's windows.\n"
    "\n"
    "A host starts it through the COM runtime (CoCreateInstance of CLSID_CefContextFactory), which\n"
    "finds this program through its registration. By hand it only registers or unregisters itself:\n"
    "\n"
    "  panehost /RegServerPerUser     register this program for the current user\n"
    "  panehost /UnregServerPerUser   remove the current user's registration\n"
    "  panehost /RegServer            register it for every user (writes the machine hive)\n"
    "  panehost /UnregServer          remove the machine-wide registration\n"
    "\n"
    "Switches start with / or - and ignore case. Exit status: 0 done, 64 a wrong command line,\n"
    "otherwise the low byte of the failure's HRESULT.\n";

// Folds ASCII letters only, which is enough for the switch names; other characters must match
// exactly.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  // The sizes are compared first because std::equal reads as many characters from b as a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return Lower(x) == Lower(y);
         });
}

bool IsHelp(std::u16string_view token) {
  for (std::u16string_view help : {u"-h", u"--help", u"-help", u"/h", u"/help", u"/?", u"-?"}) {
    if (EqualsIgnoringCase(token, help)) return true;
  }
  return false;
}

std::u16string InQuotes(std::u16string_view text) { return u"\"" + std::u16string(text) + u"\""; }

std::string SystemText(HRESULT hr) {
  // Messages can end in line breaks; they are cut so that the text and the code stay on one line.
  // A code with no message text yields just the hexadecimal number.
  std::u16string_view text = platform::LookUpSystemMessage(static_cast<DWORD>(hr)).value_or(u"");
  while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r')) text.remove_suffix(1);
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
  return text.empty() ? std::string(code) : platform::Utf16ToUtf8(text) + " (" + code + ")";
}

std::u16string ModulePath() {
  std::error_code error;
  // The error_code overload does not throw: if the link cannot be read, the path comes back empty.
  const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return platform::Utf8ToUtf16(path.string());
}

// The program the factory's class is registered to run in one hive's classes, if any.
std::optional<std::u16string> RegisteredProgram(bool perUser) {
  const std::u16string key = u"Software\\Classes\\CLSID\\" + platform::GuidToRegistryString(CLSID_CefContextFactory) +
                             u"\\LocalServer32";
  HKEY handle;
  if (RegOpenKeyExW(perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, &handle) !=
      ERROR_SUCCESS)
    return std::nullopt;
  // The buffer is zeroed and the size passed leaves out its last character (8190 of 8192 bytes),
  // so the string is terminated even if the stored data has no null.
  char16_t value[4096] = {};
  DWORD type = 0, size = sizeof value - sizeof(char16_t);
  const LSTATUS status = RegQueryValueExW(handle, u"ServerExecutable", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
  RegCloseKey(handle);
  // An empty string means the key exists but gave no usable path, while nullopt above means the
  // key could not be opened. ReportRegistration relies on the difference: an empty string still
  // counts as something to remove.
  return status == ERROR_SUCCESS && type == REG_SZ ? std::u16string(value) : std::u16string();
}

// One line for whoever ran a registration switch: what it wrote or removed, or why it could not.
void ReportRegistration(bool doRegister, bool perUser, const std::optional<std::u16string>& before, HRESULT hr) {
  const char* where = perUser ? "HKCU\\Software\\Classes (this user)" : "HKLM\\Software\\Classes (every user)";
  const char* what = "the classes CefContextFactory and CefEnvironmentOptions and the type library PaneHost 1.0";
  if (FAILED(hr)) {
    std::fprintf(stderr, "panehost: %s in %s failed: %s\n", doRegister ? "registering" : "unregistering", where,
                 SystemText(hr).c_str());
  } else if (doRegister) {
    const std::u16string path = ModulePath();
    // Mentions the earlier program only when it was a different one, so registering the same file
    // again prints no replacement.
    const std::string replaced = before && !before->empty() && *before != path
                                     ? " (replacing " + platform::Utf16ToUtf8(*before) + ")"
                                     : std::string();
    std::printf("panehost: registered %s in %s: %s%s\n", platform::Utf16ToUtf8(path).c_str(), where, what,
                replaced.c_str());
  } else if (before) {
    std::printf("panehost: removed %s from %s\n", what, where);
  } else {
    std::printf("panehost: nothing to remove: panehost is not registered in %s\n", where);
  }
}

}  // namespace

// Takes the constructing thread as the main thread. WM_QUIT is posted to it, so the module must be
// created on the thread that later calls Run.
PaneHostModule::PaneHostModule() : mainThreadId_(GetCurrentThreadId()) {
  current = this;
  // Logging starts before COM and before the command line is read.
  log_.Start();
  fatalEndRecord_.emplace(log_.FilePath());
  log_.WriteHeader();
}

PaneHostModule::~PaneHostModule() {
  log_.Stop();
  // Destroying a std::thread that is still joinable calls std::terminate, so a monitor that Run
  // did not join is let go first.
  if (monitor_.joinable()) monitor_.detach();
  if (monitorDone_) CloseHandle(monitorDone_);
  if (shutdownEvent_) CloseHandle(shutdownEvent_);
  current = nullptr;
}

PaneHostModule* PaneHostModule::Current() { return current; }

LONG PaneHostModule::Lock() {
  // COM keeps the real count for the process; lockCount_ is a copy, so that GetLockCount and the
  // client-gone callback can read it without changing it.
  const auto count = static_cast<LONG>(CoAddRefServerProcess());
  lockCount_ = count;
  return count;
}

LONG PaneHostModule::Unlock() {
  // By COM's rules, reaching zero here also suspends the class objects, so no new activation comes
  // in while the server is ending.
  const auto left = static_cast<LONG>(CoReleaseServerProcess());
  lockCount_ = left;
  if (left != 0) return left;
  log_.WriteSessionRecord("the host holds no object of this server any more: the server ends");
  // The event wakes MonitorShutdown, which posts the quit message. Before RegisterClassObjects has
  // created the event there is no monitor to wake, so the message is posted directly.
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
  // Created on first use. A failed creation is not reported: the caller gets null and the next
  // call tries again. The pointer returned stays owned by git_, which Run releases before closing
  // COM.
  if (!git_) {
    CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                     IGlobalInterfaceTable::iid, git_.PutVoid());
  }
  return git_.Get();
}

HRESULT PaneHostModule::AddCommonRGSReplacements(platform::com::Registrar* registrar) {
  // The names must match the %NAME% placeholders in the registry scripts.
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

// Only decides and reports; it changes nothing. For example, "-Embedding --lang=de" gives kServe,
// "/RegServer /UnregServer" is an error for the second switch, and "--lang=de" alone is an error
// because nothing asks to serve.
PaneHostModule::Command PaneHostModule::ParseCommandLine(const std::vector<std::u16string>& arguments) {
  constexpr std::pair<std::u16string_view, Switch> kSwitches[] = {
      {u"UnregServer", Switch::kUnregServer},
      {u"RegServer", Switch::kRegServer},
      {u"UnregServerPerUser", Switch::kUnregServerPerUser},
      {u"RegServerPerUser", Switch::kRegServerPerUser},
      {u"Embedding", Switch::kServe},
  };
  if (arguments.empty()) return {Switch::kUsageError, u"no arguments"};
  // Help wins wherever it stands. The test must precede the loop, which would take "--help" for an
  // engine switch.
  if (std::any_of(arguments.begin(), arguments.end(), IsHelp)) return {Switch::kHelp, {}};
  const std::u16string* chosen = nullptr;
  const std::u16string* engineSwitch = nullptr;
  Switch action = Switch::kServe;
  for (const std::u16string& token : arguments) {
    // Switches the engine takes as they are (a registration may add them to the server's command).
    if (token.size() > 2 && token.starts_with(u"--")) {
      // Only the first engine switch is kept, to quote in the error messages below.
      if (!engineSwitch) engineSwitch = &token;
      continue;
    }
    const auto known = std::find_if(std::begin(kSwitches), std::end(kSwitches), [&](const auto& s) {
      // The length test keeps a lone "/" or "-" from matching. The rest must equal a whole name,
      // so RegServer never matches RegServerPerUser and the table's order does not matter.
      return token.size() > 1 && (token[0] == u'/' || token[0] == u'-') &&
             EqualsIgnoringCase(std::u16string_view(token).substr(1), s.first);
    });
    if (known == std::end(kSwitches)) return {Switch::kUsageError, u"unknown argument " + InQuotes(token)};
    // Giving the same switch twice is refused too.
    if (chosen) return {Switch::kUsageError, InQuotes(token) + u" after " + InQuotes(*chosen) + u": one switch at a time"};
    chosen = &token;
    action = known->second;
  }
  // engineSwitch cannot be null here: the list is not empty, and a token that is no engine switch
  // has either set chosen or returned.
  if (!chosen) return {Switch::kUsageError, u"the engine switch " + InQuotes(*engineSwitch) + u" without -Embedding"};
  if (action != Switch::kServe && engineSwitch)
    return {Switch::kUsageError, InQuotes(*engineSwitch) + u" with " + InQuotes(*chosen) + u": engine switches are for the server"};
  return {action, {}};
}

HRESULT PaneHostModule::RunScript(std::u16string_view script, bool doRegister, bool perUser) {
  platform::com::Registrar registrar;
  const std::u16string path = ModulePath();
  // The quoted form goes into the LocalServer32 command, where a path with spaces must stay one
  // word. The raw form goes into ServerExecutable, which RegisteredProgram reads back and compares
  // with ModulePath.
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
    // After a failure the remaining scripts are skipped and the first error is kept. What was
    // already written stays.
    if (SUCCEEDED(hr)) hr = RunScript(entry.script, true, perUser);
  }
  if (FAILED(hr)) return hr;
  const std::u16string path = ModulePath();
  return perUser ? platform::com::RegisterTypeLibForUser(panehost::typelib::kTypeLibrary, path)
                 : platform::com::RegisterTypeLib(panehost::typelib::kTypeLibrary, path);
}

// Takes the parts away with the AppID script last, where registering runs it first. The first
// failure skips everything after it.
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

// The order matters: factories are registered suspended, then the events, the monitor and the
// client-gone callback are set up, and only then are they resumed. No client can get an object
// before the path that ends the server exists.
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
  // Manual-reset, unlike shutdownEvent_: once the monitor has finished, the event stays set and
  // later waits see it.
  monitorDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!shutdownEvent_ || !monitorDone_) {
    RevokeClassObjects();
    return E_FAIL;
  }
  // std::thread throws when the system cannot start a thread; this turns it into an HRESULT like
  // the other failures.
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
    // With locks still held, the last Unlock sets the event instead.
    if (lockCount_ == 0) SetEvent(shutdownEvent_);
  });
  const HRESULT hr = CoResumeClassObjects();
  if (FAILED(hr)) {
    SetEvent(shutdownEvent_);
    // Waits up to 10 seconds (twice 5000 ms) and joins only if the monitor reported its end, so
    // the join cannot hang.
    if (WaitForSingleObject(monitorDone_, timeOut_ * 2) == WAIT_OBJECT_0) monitor_.join();
    RevokeClassObjects();
  }
  return hr;
}

void PaneHostModule::MonitorShutdown() {
  WaitForSingleObject(shutdownEvent_, INFINITE);
  // Set before posting, so that Run finds it true when the loop ends on this message.
  quitPosted_ = true;
  PostThreadMessageW(mainThreadId_, WM_QUIT, 0, 0);
  // Kept as the last step: whoever sees this event can join the thread with next to no wait.
  SetEvent(monitorDone_);
}

HRESULT PaneHostModule::RevokeClassObjects() {
  // The callback captures this and uses the event, so it is dropped before anything else.
  platform::com::OnStartingClientGone(nullptr);
  for (DWORD cookie : cookies_) {
    if (const HRESULT hr = CoRevokeClassObject(cookie); FAILED(hr)) return hr;
  }
  cookies_.clear();
  return S_OK;
}

int PaneHostModule::Run(const std::vector<std::u16string>& arguments) {
  Command command = ParseCommandLine(arguments);
  // ParseCommandLine looks at the words alone, so an -Embedding typed by hand passes it and is
  // turned into a usage error here.
  if (command.action == Switch::kServe && !platform::com::StartedByClient())
    command = {Switch::kUsageError, u"-Embedding is for the COM runtime, which passes it when a host starts panehost"};
  if (command.action == Switch::kHelp) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (command.action == Switch::kUsageError) {
    std::fprintf(stderr, "panehost: %s\n\n%s", platform::Utf16ToUtf8(command.problem).c_str(), kUsage);
    return kUsageExitCode;
  }

  HRESULT exitCode = CoInitialize(nullptr);
  if (FAILED(exitCode)) return exitCode;
  comInitialized_ = true;

  if (command.action == Switch::kServe) {
    exitCode = RegisterClassObjects();
    if (exitCode == S_OK) {
      MSG msg;
      // GetMessageW returns 0 for WM_QUIT and -1 for an error; both end the loop.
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
  } else {
    const bool perUser = command.action == Switch::kRegServerPerUser || command.action == Switch::kUnregServerPerUser;
    const bool doRegister = command.action == Switch::kRegServer || command.action == Switch::kRegServerPerUser;
    // Read before the change, since registering overwrites the value and unregistering removes it.
    const std::optional<std::u16string> before = RegisteredProgram(perUser);
    exitCode = doRegister ? RegisterServer(perUser) : UnregisterServer(perUser);
    ReportRegistration(doRegister, perUser, before, exitCode);
  }
  // The interface must be released while COM is still initialized, so this comes before
  // CoUninitialize.
  git_.Reset();
  if (comInitialized_) CoUninitialize();
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(exitCode));
  log_.WriteSessionRecord(std::string("the process ends with exit code ") + code);
  // The system keeps only the low byte as exit status: 0x80004005 ends as 5. The log record above
  // holds the full value.
  return exitCode;
}

}  // namespace panehost
