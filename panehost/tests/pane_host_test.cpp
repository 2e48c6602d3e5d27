// A real panehost, registered in a scratch registry and driven from this process (and from a
// second client process, this same program started with --client).

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>
#include <tuple>

#include "PaneHost.h"
#include "platform/registry/registry_file.h"
#include "platform/testing/temp_registry.h"
#include "platform/text_conversion.h"

// Children are started with this environment as it stands at the spawn, so a setenv made by a test
// before it reaches them.
extern char** environ;

namespace {

using platform::com::ComPtr;
using platform::UniqueBstr;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Starts argv[0], which must be a path because posix_spawn does not search PATH, and returns at
// once with the child's id, or -1 if it could not start. A stdoutFd of 0 or more becomes the
// child's standard output; the caller still has to close its own copy and to reap the child.
pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd = -1) {
  std::vector<char*> args;
  // The pointers refer into argv, which outlives the call, and the list must end with a null.
  // posix_spawn wants char* but does not change the strings.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  pid_t pid = 0;
  // posix_spawn returns the error number itself, so errno is not looked at.
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Blocks until the child ends and reaps it. An end by a signal is reported as shells do, 128 plus
// the signal: SIGKILL, 9, gives 137.
int Wait(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunProgram(const std::vector<std::string>& argv) { return Wait(Spawn(argv)); }

// The code is as Wait gives it, or -1 if the program could not be started.
struct Output {
  int code;
  std::string out, err;
};

// Runs a program to its end with its standard output and error caught.
Output RunCapturing(const std::vector<std::string>& argv) {
  // mkstemp writes the name it chose over the X's, so these must be writable arrays; the names are
  // used again below to read and remove the files.
  char outName[] = "/tmp/panehost-out-XXXXXX", errName[] = "/tmp/panehost-err-XXXXXX";
  // Files, unlike pipes, take any amount of output while this process is blocked in Wait; a full
  // pipe would stop the child and with it the test.
  const int out = ::mkstemp(outName), err = ::mkstemp(errName);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The files are read only after the child has ended, so its output is complete.
  Output result{error == 0 ? Wait(pid) : -1, {}, {}};
  // Opening each file again by name reads from its start. The descriptors out and err share their
  // offset with the child's streams and stand at the end of what it wrote.
  for (auto [fd, name, text] : {std::tuple{out, outName, &result.out}, std::tuple{err, errName, &result.err}}) {
    std::stringstream read;
    read << std::ifstream(name).rdbuf();
    *text = read.str();
    ::close(fd);
    ::unlink(name);
  }
  return result;
}

// Signal 0 sends nothing and only asks whether the process exists. One that ended but was not
// reaped still exists, and a failure other than ESRCH, such as a missing permission, counts as
// still there.
bool Gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits up to `limit` for a process to end; how long it took, or nullopt.
std::optional<Clock::duration> WaitGone(pid_t pid, Clock::duration limit, bool reap) {
  const auto start = Clock::now();
  while (Clock::now() - start < limit) {
    // With reap the process must be a child of this one: it stays a zombie, which Gone would still
    // find, until waitpid collects it. Without reap something else has to collect it.
    if (reap ? ::waitpid(pid, nullptr, WNOHANG) == pid : Gone(pid)) return Clock::now() - start;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return std::nullopt;
}

std::u16string U16(const std::string& text) { return platform::Utf8ToUtf16(text); }

// gtest builds a new fixture for each test, so each has its own TempRegistry, made before COM
// starts in SetUp and destroyed after COM ends in TearDown. The ComPtr locals of a test body are
// released before TearDown, while COM still runs.
class PaneHostTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(S_OK, CoInitialize(nullptr)); }
  void TearDown() override { CoUninitialize(); }

  // Waits for the program to end, so the classes are written before the test activates one. A
  // failed ASSERT here ends only this helper, not the test that called it.
  void RegisterPerUser() { ASSERT_EQ(0, RunProgram({PANEHOST, "/RegServerPerUser"})); }

  // Asks for a local server, so a registration must come first. A failure is recorded without
  // ending the test and the pointer is returned null, which is why callers check it before use.
  template <class I>
  ComPtr<I> Create(const CLSID& clsid) {
    ComPtr<I> object;
    EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, I::iid, object.PutVoid()));
    return object;
  }

  // The user's classes as regtool exports them: key path (below Software\Classes) -> values.
  std::map<std::u16string, std::map<std::u16string, std::u16string>> ExportUserClasses() {
    const std::string file = folder_ + "/export.reg";
    EXPECT_EQ(0, RunProgram({REGTOOL, "export", "HKCU\\Software\\Classes", file, "/y"}));
    std::stringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    std::map<std::u16string, std::map<std::u16string, std::u16string>> keys;
    const std::u16string root = u"HKEY_CURRENT_USER\\Software\\Classes";
    for (const auto& section : platform::regfile::Parse(text.str())) {
      // Skips the root key itself; its path has nothing after the root, and the substr below would
      // start past its end.
      if (section.path.size() <= root.size()) continue;
      // The 1 drops the backslash after the root, so HKEY_CURRENT_USER\Software\Classes\CLSID
      // becomes CLSID. The lookup also makes an entry for a key without values, which the expected
      // maps list as an empty one.
      auto& values = keys[section.path.substr(root.size() + 1)];
      for (const auto& value : section.values) {
        EXPECT_EQ(REG_SZ, value.type);
        // Registry data is bytes of UTF-16, two for each unit, usually with the terminator: "1.0"
        // is 8 bytes, so 4 units, and the last is dropped below to compare as plain text.
        std::u16string data(value.data.size() / 2, u'\0');
        std::memcpy(data.data(), value.data.data(), data.size() * 2);
        if (!data.empty() && data.back() == u'\0') data.pop_back();
        values[value.name] = data;
      }
    }
    return keys;
  }

  // Members are initialized in the order they are declared, so registry_ has to stay before
  // folder_, which reads its folder.
  platform::testing::TempRegistry registry_;
  const std::string folder_ = registry_.dir();
};

// Compares the whole export with a full map, so a key or value too many fails as surely as one
// that is missing.
TEST_F(PaneHostTest, RegServerPerUserWritesTheClassesAndTypeLibraryAndUnregRemovesThem) {
  RegisterPerUser();
  const std::u16string path = U16(std::filesystem::canonical(PANEHOST).string());
  const std::u16string libid = u"{42CD640D-CA50-44C6-9BEB-BEFB4DBB7B49}";
  std::map<std::u16string, std::map<std::u16string, std::u16string>> expected = {
      {u"CLSID", {}},
      {u"TypeLib", {}},
      {u"TypeLib\\" + libid, {}},
      {u"TypeLib\\" + libid + u"\\1.0", {{u"", u"PaneHost"}}},
      {u"TypeLib\\" + libid + u"\\1.0\\FLAGS", {{u"", u"0"}}},
      {u"TypeLib\\" + libid + u"\\1.0\\0", {}},
      {u"TypeLib\\" + libid + u"\\1.0\\0\\win64", {{u"", path}}},
      {u"TypeLib\\" + libid + u"\\1.0\\HELPDIR",
       {{u"", U16(std::filesystem::path(PANEHOST).parent_path().string())}}},
      {u"Interface", {}},
  };
  const std::pair<std::u16string, std::u16string> classes[] = {
      {u"{281BD75F-FD5A-44B8-B008-9CB335A28E23}", u"CefContextFactory class"},
      {u"{946332D5-6AA0-476A-A0E1-4A6815AB1E84}", u"CefEnvironmentOptions class"},
  };
  for (const auto& [clsid, name] : classes) {
    const std::u16string key = u"CLSID\\" + clsid;
    expected[key] = {{u"", name}};
    // The default value is a command line, so its path is quoted to survive spaces;
    // ServerExecutable holds the same path bare.
    expected[key + u"\\LocalServer32"] = {{u"", u"\"" + path + u"\""}, {u"ServerExecutable", path}};
    expected[key + u"\\TypeLib"] = {{u"", libid}};
    expected[key + u"\\Version"] = {{u"", u"1.0"}};
  }
  // These rows come from the typelib's own table, so an interface added there is expected here
  // without a change to the test.
  for (const auto& i : panehost::typelib::kInterfaces) {
    const std::u16string key = u"Interface\\" + platform::GuidToRegistryString(i.iid);
    // This is the automation marshaller, which works from a type library instead of a proxy of the
    // interface's own. That is why each interface key also names the library and its version.
    const std::u16string marshaller = u"{00020424-0000-0000-C000-000000000046}";
    expected[key] = {{u"", i.name}};
    expected[key + u"\\ProxyStubClsid"] = {{u"", marshaller}};
    expected[key + u"\\ProxyStubClsid32"] = {{u"", marshaller}};
    expected[key + u"\\TypeLib"] = {{u"", libid}, {u"Version", u"1.0"}};
  }
  const auto written = ExportUserClasses();
  EXPECT_EQ(expected, written);
  // Per user means nothing machine-wide, and the AppID writes nothing anywhere.
  HKEY key;
  // The open is expected to fail, so there is no key to close.
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Classes\\CLSID", 0, KEY_READ, &key));

  ASSERT_EQ(0, RunProgram({PANEHOST, "/unregserverperuser"}));
  // CLSID, TypeLib and Interface are parents shared by all registered classes, so removal leaves
  // them in place, here empty.
  const std::map<std::u16string, std::map<std::u16string, std::u16string>> left = {
      {u"CLSID", {}}, {u"TypeLib", {}}, {u"Interface", {}}};
  EXPECT_EQ(left, ExportUserClasses());
}

// The steps share one registry and build on each other: register for every user, remove that,
// remove where nothing is registered, register over another program, and fail.
TEST_F(PaneHostTest, SwitchAfterSlashMatchesInAnyCaseAndSaysWhatItDid) {
  const std::string path = std::filesystem::canonical(PANEHOST).string();
  Output run = RunCapturing({PANEHOST, "/regserver"});
  ASSERT_EQ(0, run.code) << run.err;
  EXPECT_EQ("panehost: registered " + path +
                " in HKLM\\Software\\Classes (every user): the classes CefContextFactory and "
                "CefEnvironmentOptions and the type library PaneHost 1.0\n",
            run.out);
  EXPECT_EQ("", run.err);
  HKEY key;
  const std::u16string server =
      u"CLSID\\{281BD75F-FD5A-44B8-B008-9CB335A28E23}\\LocalServer32";
  // HKEY_CLASSES_ROOT shows the machine's and the user's classes merged. It finds the machine-wide
  // key here, and when the same open fails after the removal, the key is in neither place.
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_READ, &key));
  RegCloseKey(key);
  run = RunCapturing({PANEHOST, "-UNREGSERVER"});
  ASSERT_EQ(0, run.code) << run.err;
  EXPECT_EQ("panehost: removed the classes CefContextFactory and CefEnvironmentOptions and the type library "
            "PaneHost 1.0 from HKLM\\Software\\Classes (every user)\n",
            run.out);
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, server.c_str(), 0, KEY_READ, &key));
  // Removing what is not there is no error: the exit code stays 0 and only the message differs.
  run = RunCapturing({PANEHOST, "/UnregServerPerUser"});
  EXPECT_EQ(0, run.code) << run.err;
  EXPECT_EQ("panehost: nothing to remove: panehost is not registered in HKCU\\Software\\Classes (this user)\n",
            run.out);

  // A registration over another program's says which it replaced.
  ASSERT_EQ(0, RunProgram({REGTOOL, "add",
                           "HKCU\\Software\\Classes\\CLSID\\{281BD75F-FD5A-44B8-B008-9CB335A28E23}\\LocalServer32",
                           "/v", "ServerExecutable", "/d", "/opt/gone/panehost", "/f"}));
  // Only ServerExecutable was planted above, with no default value, so the name of the replaced
  // program can come from nowhere else.
  run = RunCapturing({PANEHOST, "/RegServerPerUser"});
  EXPECT_EQ(0, run.code) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("(this user): ")) << run.out;
  EXPECT_TRUE(run.out.ends_with(" (replacing /opt/gone/panehost)\n")) << run.out;

  // A registration that fails exits with its HRESULT (its low byte, as exit statuses go) and says why.
  const std::string notAFolder = folder_ + "/home/file";
  // An ordinary file stands where the registry's folder is expected. Nothing can be made below a
  // file, even by root, whom permission bits would not stop.
  std::ofstream(notAFolder) << "x";
  ::setenv("BRIMLOW_REGISTRY_DIR", notAFolder.c_str(), 1);
  run = RunCapturing({PANEHOST, "/RegServerPerUser"});
  // E_ACCESSDENIED is 0x80070005, so the exit status is 5.
  EXPECT_EQ(E_ACCESSDENIED & 0xFF, run.code);
  EXPECT_EQ("", run.out);
  EXPECT_EQ("panehost: registering in HKCU\\Software\\Classes (this user) failed: Access is not allowed. "
            "(0x80070005)\n",
            run.err);
}

// Help where people look for it; anything but one switch alone (or the runtime's start) is a usage
// error that changes nothing, and no command line leaves the program running.
TEST_F(PaneHostTest, HelpAndWrongCommandLinesPrintTheUsageAndExit) {
  const struct {
    std::vector<std::string> arguments;
    int code;
    const char* error;  // the first line on standard error; null: the usage on standard output
  } cases[] = {
      {{"--help"}, 0, nullptr},
      {{"-h"}, 0, nullptr},
      {{"/?"}, 0, nullptr},
      {{}, 64, "panehost: no arguments\n"},
      {{"/RegServerNow"}, 64, "panehost: unknown argument \"/RegServerNow\"\n"},
      {{"/RegServerPerUser", "/x"}, 64, "panehost: unknown argument \"/x\"\n"},
      {{"/RegServerPerUser", "--no-sandbox"}, 64,
       "panehost: \"--no-sandbox\" with \"/RegServerPerUser\": engine switches are for the server\n"},
      // By hand, without the runtime's channel, a server would wait for nobody.
      {{"-Embedding"}, 64,
       "panehost: -Embedding is for the COM runtime, which passes it when a host starts panehost\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {PANEHOST};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    // Only the first argument is shown, so the two rows that begin with /RegServerPerUser carry
    // the same trace.
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments[0]);
    const Output run = RunCapturing(argv);
    EXPECT_EQ(c.code, run.code);
    // Help that was asked for goes to standard output, and a usage error goes with the usage to
    // standard error.
    const std::string& usage = c.error ? run.err : run.out;
    EXPECT_EQ("", c.error ? run.out : run.err);  // the other stream
    EXPECT_TRUE(usage.starts_with(c.error ? c.error : "panehost: the component server")) << usage;
    // Looked for in every row: a usage error starts with its message and still prints the usage
    // after it.
    EXPECT_NE(std::string::npos, usage.find("panehost /RegServerPerUser ")) << usage;
  }
  HKEY key;
  // Two rows name /RegServerPerUser beside a wrong argument. Had either registered before it was
  // refused, the merged view would have a CLSID key.
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CLASSES_ROOT, u"CLSID", 0, KEY_READ, &key));
  // A run that ends at once leaves no log of nothing but its header.
  const std::filesystem::path logs = std::filesystem::path(folder_) / "state/Brimlow Solutions/Logs";
  EXPECT_TRUE(!std::filesystem::exists(logs) || std::filesystem::is_empty(logs));
}

// A host whose registration names a program that is gone learns that, and which program.
TEST_F(PaneHostTest, ARegisteredServerThatIsGoneFailsActivationSayingSo) {
  // The path is planted in quotes, as a registration writes it, while the message expected below
  // names it without them.
  ASSERT_EQ(0, RunProgram({REGTOOL, "add",
                           "HKCU\\Software\\Classes\\CLSID\\{281BD75F-FD5A-44B8-B008-9CB335A28E23}\\LocalServer32",
                           "/ve", "/d", "\"/opt/gone/bin/panehost\"", "/f"}));
  ComPtr<ICefContextFactory> factory;
  // ERROR_FILE_NOT_FOUND is 2, so the HRESULT is 0x80070002.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND),
            CoCreateInstance(CLSID_CefContextFactory, nullptr, CLSCTX_LOCAL_SERVER, ICefContextFactory::iid,
                             factory.PutVoid()));
  ComPtr<IErrorInfo> info;
  ASSERT_EQ(S_OK, GetErrorInfo(0, info.Put()));
  BSTR description = nullptr;
  ASSERT_EQ(S_OK, info->GetDescription(&description));
  const platform::UniqueBstr owned(description);
  EXPECT_EQ(u"The server program registered in HKCR\\CLSID\\{281BD75F-FD5A-44B8-B008-9CB335A28E23}\\LocalServer32 "
            u"does not exist: /opt/gone/bin/panehost",
            std::u16string(platform::BstrView(description)));
}

TEST_F(PaneHostTest, BothClassesActivateAndAnswerOnlyTheirInterface) {
  RegisterPerUser();
  auto factory = Create<ICefContextFactory>(CLSID_CefContextFactory);
  auto options = Create<ICefEnvironmentOptions>(CLSID_CefEnvironmentOptions);
  ASSERT_TRUE(factory && options);
  // One client's activations share its server while its class objects are unused.
  EXPECT_EQ(platform::com::GetServerProcessId(factory.Get()),
            platform::com::GetServerProcessId(options.Get()));

  ComPtr<IUnknown> unknown;
  EXPECT_EQ(S_OK, factory.As(&unknown));
  ComPtr<ICefEnvironmentOptions> notOptions;
  EXPECT_EQ(E_NOINTERFACE, factory.As(&notOptions));
  ComPtr<ICefContextFactory> notFactory;
  EXPECT_EQ(E_NOINTERFACE, options.As(&notFactory));
  // The ids of IDispatch and ISupportErrorInfo. Refusing the second does not stop error
  // information from reaching the client, as the CreateContext tests show.
  constexpr IID kDispatch = platform::MakeGuid("00020400-0000-0000-C000-000000000046");
  constexpr IID kSupportErrorInfo = platform::MakeGuid("DF0B3D60-548F-101B-8E65-08002B2BD119");
  for (const IID& iid : {kDispatch, kSupportErrorInfo}) {
    void* out = nullptr;
    EXPECT_EQ(E_NOINTERFACE, factory->QueryInterface(iid, &out));
    EXPECT_EQ(E_NOINTERFACE, options->QueryInterface(iid, &out));
  }
  EXPECT_EQ(E_POINTER, factory->QueryInterface(IUnknown::iid, nullptr));
}

TEST_F(PaneHostTest, OptionsKeepVariantBoolAndBstrRulesAcrossTheProcessBoundary) {
  RegisterPerUser();
  auto options = Create<ICefEnvironmentOptions>(CLSID_CefEnvironmentOptions);
  ASSERT_TRUE(options);
  // 5 is neither VARIANT_TRUE, -1, nor VARIANT_FALSE, 0, so reading 0 afterwards proves that the
  // getter wrote the value.
  VARIANT_BOOL flag = 5;
  EXPECT_EQ(S_OK, options->get_InMemoryCache(&flag));
  EXPECT_EQ(VARIANT_FALSE, flag);
  // VARIANT_TRUE is -1, so the 1 of a C++ true is refused and not taken as true.
  EXPECT_EQ(E_INVALIDARG, options->put_InMemoryCache(1));
  EXPECT_EQ(S_OK, options->put_InMemoryCache(VARIANT_TRUE));
  // A refused value must leave the stored one alone: the getter below still gives VARIANT_TRUE.
  EXPECT_EQ(E_INVALIDARG, options->put_InMemoryCache(0x7FFF));
  EXPECT_EQ(S_OK, options->get_InMemoryCache(&flag));
  EXPECT_EQ(VARIANT_TRUE, flag);
  EXPECT_EQ(E_POINTER, options->get_InMemoryCache(nullptr));

  const char16_t withNul[] = u"ab\0cd";
  const struct {
    const char* name;
    // The table owns the strings for the whole loop; a put only lends its argument to the callee.
    UniqueBstr put;
    bool expectNull;
    std::u16string_view expected;
  } cases[] = {
      {"null stays null", nullptr, true, u""},
      {"empty stays empty", UniqueBstr(SysAllocString(u"")), false, u""},
      {"copied up to the first NUL", UniqueBstr(SysAllocStringLen(withNul, 5)), false, u"ab"},
      {"text", platform::MakeBstr(u"Cache Dir"), false, u"Cache Dir"},
  };
  // An out parameter is overwritten without its old value being read or freed. The stale string
  // therefore stays the test's own, and the second pointer is kept to free it.
  BSTR name = SysAllocString(u"stale");
  BSTR stale = name;
  EXPECT_EQ(S_OK, options->get_CacheSubdirName(&name));
  EXPECT_EQ(nullptr, name);
  SysFreeString(stale);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(S_OK, options->put_CacheSubdirName(c.put.get()));
    BSTR got = nullptr;
    EXPECT_EQ(S_OK, options->get_CacheSubdirName(&got));
    // A null BSTR and an empty one look the same as a view, so the pointer itself is checked to
    // tell the first two rows apart.
    EXPECT_EQ(c.expectNull, got == nullptr);
    EXPECT_EQ(c.expected, platform::BstrView(got));
    SysFreeString(got);
  }
  EXPECT_EQ(E_POINTER, options->get_CacheSubdirName(nullptr));
}

TEST_F(PaneHostTest, SetProcessDpiAwarenessChecksTheRange) {
  RegisterPerUser();
  auto factory = Create<ICefContextFactory>(CLSID_CefContextFactory);
  ASSERT_TRUE(factory);
  // The accepted range ends at 2. Refused values do not use up the one setting allowed, since the
  // valid call after them still succeeds.
  EXPECT_EQ(E_INVALIDARG, factory->SetProcessDpiAwareness(3));
  EXPECT_EQ(E_INVALIDARG, factory->SetProcessDpiAwareness(-1));
  EXPECT_EQ(S_OK, factory->SetProcessDpiAwareness(2));
  // Only the first setting counts, as on the system.
  EXPECT_EQ(E_ACCESSDENIED, factory->SetProcessDpiAwareness(1));
}

// Options implemented by the host: the server reads them back through the interface.
class HostOptions : public ICefEnvironmentOptions {
 public:
  using Interfaces = platform::com::Implements<ICefEnvironmentOptions>;
  // The value is written even when failRead is a failure, so the test can make just the result go
  // wrong.
  HRESULT get_InMemoryCache(VARIANT_BOOL* value) override {
    *value = VARIANT_FALSE;
    return failRead;
  }
  HRESULT put_InMemoryCache(VARIANT_BOOL) override { return E_NOTIMPL; }
  // The string passes to the caller, so a new one is allocated for every read.
  HRESULT get_CacheSubdirName(BSTR* value) override {
    *value = SysAllocString(u"host cache");
    return S_OK;
  }
  HRESULT put_CacheSubdirName(BSTR) override { return E_NOTIMPL; }
  // Set by the test in its own process; the server meets it when it next calls get_InMemoryCache
  // back through the interface.
  HRESULT failRead = S_OK;
};

// Takes the error object off the thread, so a second call finds none unless something failed in
// between. With no object it returns a marker text, which makes the caller's comparison fail
// readably.
std::u16string ErrorDescription(GUID* guid = nullptr) {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.Put()) != S_OK) return u"<no error info>";
  BSTR text = nullptr;
  info->GetDescription(&text);
  UniqueBstr owned(text);
  if (guid) info->GetGUID(guid);
  return std::u16string(platform::BstrView(text));
}

TEST_F(PaneHostTest, CreateContextReadsTheOptions) {
  RegisterPerUser();
  auto factory = Create<ICefContextFactory>(CLSID_CefContextFactory);
  auto options = Create<ICefEnvironmentOptions>(CLSID_CefEnvironmentOptions);
  ASSERT_TRUE(factory && options);

  ComPtr<ICefContext> context;
  EXPECT_EQ(S_OK, factory->CreateContext(nullptr, context.Put()));
  EXPECT_TRUE(context);
  EXPECT_EQ(E_POINTER, factory->CreateContext(nullptr, nullptr));

  // Fresh options have the in-memory flag false and a null name, so they say neither to keep the
  // cache in memory nor which folder to use, and are refused.
  EXPECT_EQ(E_INVALIDARG, factory->CreateContext(options.Get(), context.Put()));
  // The failed call must also leave no context behind in the pointer that held the earlier one.
  EXPECT_FALSE(context);
  GUID guid{};
  EXPECT_EQ(u"Cannot parse cef environment options", ErrorDescription(&guid));
  EXPECT_EQ(ICefContextFactory::iid, guid);

  UniqueBstr name = platform::MakeBstr(u"profile");
  ASSERT_EQ(S_OK, options->put_CacheSubdirName(name.get()));
  EXPECT_EQ(S_OK, factory->CreateContext(options.Get(), context.Put()));
  // With the name back to null, the in-memory flag alone has to make the options valid; above, the
  // name alone did.
  ASSERT_EQ(S_OK, options->put_CacheSubdirName(nullptr));
  ASSERT_EQ(S_OK, options->put_InMemoryCache(VARIANT_TRUE));
  EXPECT_EQ(S_OK, factory->CreateContext(options.Get(), context.Put()));

  // This object lives in the test's process, so the server has to call back into it while the test
  // is still waiting for CreateContext to return.
  auto host = platform::com::MakeComObject<HostOptions>();
  EXPECT_EQ(S_OK, factory->CreateContext(host.Get(), context.Put()));
  host->failRead = E_ACCESSDENIED;
  // The getter's E_ACCESSDENIED does not come through. The caller gets E_FAIL and "Unknown error",
  // the pair that error_guard_test.cpp expects of the catch-all row.
  EXPECT_EQ(E_FAIL, factory->CreateContext(host.Get(), context.Put()));
  EXPECT_EQ(u"Unknown error", ErrorDescription());
}

// The name is joined to the cache folder: only a single folder name is taken, as Windows takes a
// folder name; whatever could lead elsewhere is refused before anything is made.
TEST_F(PaneHostTest, CreateContextRefusesCacheNamesThatAreNoSingleFolderName) {
  RegisterPerUser();
  auto factory = Create<ICefContextFactory>(CLSID_CefContextFactory);
  auto options = Create<ICefEnvironmentOptions>(CLSID_CefEnvironmentOptions);
  ASSERT_TRUE(factory && options);
  // Either kind of slash is refused anywhere in the name, even at its end, while dots are refused
  // only when they are the whole name: "a..b" and "..hidden" pass.
  const struct {
    std::u16string_view name;
    HRESULT expected;
  } cases[] = {
      {u"../../escaped", E_INVALIDARG}, {u"..", E_INVALIDARG},      {u".", E_INVALIDARG},
      {u"/tmp/abs", E_INVALIDARG},      {u"sub/dir", E_INVALIDARG}, {u"sub\\dir", E_INVALIDARG},
      {u"trailing/", E_INVALIDARG},     {u"..\\up", E_INVALIDARG}, {u"profile", S_OK},
      {u"a..b", S_OK},                  {u"..hidden", S_OK},        {u"Cache \u00e9 1", S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.name));
    // The temporary string lives until the end of this statement, so it is valid throughout the
    // call. The in-memory flag is never set here, so the name is what decides.
    ASSERT_EQ(S_OK, options->put_CacheSubdirName(platform::MakeBstr(c.name).get()));
    ComPtr<ICefContext> context;
    EXPECT_EQ(c.expected, factory->CreateContext(options.Get(), context.Put()));
    EXPECT_EQ(c.expected == S_OK, static_cast<bool>(context));
    if (c.expected != S_OK) {
      GUID guid{};
      EXPECT_EQ(u"The cache sub-directory name must be a single folder name", ErrorDescription(&guid));
      EXPECT_EQ(ICefContextFactory::iid, guid);
    }
  }
}

// Counts its calls, so the test can show that a refused CreateView never reports a completion.
class ViewHandler : public ICefContextCreateViewCompletedHandler {
 public:
  using Interfaces = platform::com::Implements<ICefContextCreateViewCompletedHandler>;
  HRESULT Invoke(HRESULT, ICefView*) override {
    ++calls;
    return S_OK;
  }
  int calls = 0;
};

TEST_F(PaneHostTest, CreateViewChecksItsArgumentsBeforeTheEngine) {
  RegisterPerUser();
  auto factory = Create<ICefContextFactory>(CLSID_CefContextFactory);
  ASSERT_TRUE(factory);
  ComPtr<ICefContext> context;
  ASSERT_EQ(S_OK, factory->CreateContext(nullptr, context.Put()));
  auto handler = platform::com::MakeComObject<ViewHandler>();
  // The mode is checked before the handler.
  EXPECT_EQ(E_INVALIDARG, context->CreateView(0, {0}, 1, handler.Get()));
  // Both arguments are wrong here, 1 not being VARIANT_TRUE, and E_INVALIDARG instead of E_POINTER
  // shows which is looked at first.
  EXPECT_EQ(E_INVALIDARG, context->CreateView(0, {0}, 1, nullptr));
  EXPECT_EQ(E_POINTER, context->CreateView(0, {0}, VARIANT_TRUE, nullptr));
  EXPECT_EQ(0, handler->calls);
}

TEST_F(PaneHostTest, ServerEndsAboutOneSecondAfterTheLastRelease) {
  RegisterPerUser();
  auto factory = Create<ICefContextFactory>(CLSID_CefContextFactory);
  ASSERT_TRUE(factory);
  ComPtr<ICefContext> context;
  ASSERT_EQ(S_OK, factory->CreateContext(nullptr, context.Put()));
  // Asked for while the factory is still held, since after the Reset there is no proxy left to
  // ask.
  const pid_t pid = platform::com::GetServerProcessId(factory.Get());
  // The 1300 ms waited next are longer than the server's pause of about a second, so a server kept
  // alive by its factory alone would be gone by then.
  factory.Reset();
  // The context still locks the server.
  EXPECT_FALSE(WaitGone(pid, std::chrono::milliseconds(1300), false));
  context.Reset();
  const auto took = WaitGone(pid, std::chrono::seconds(5), false);
  ASSERT_TRUE(took);
  // The lower bound shows that the server lingers and does not end at the release itself. It is a
  // little under a second because the clock here starts only once the Reset has returned.
  EXPECT_GE(*took, std::chrono::milliseconds(950));
  EXPECT_LT(*took, std::chrono::milliseconds(2000));
}

TEST_F(PaneHostTest, TwoClientsGetTwoServersAndAKilledClientsServerEnds) {
  RegisterPerUser();
  // Orphaned servers come to this process, so it can see them end.
  ASSERT_EQ(0, ::prctl(PR_SET_CHILD_SUBREAPER, 1));
  int out[2];
  ASSERT_EQ(0, ::pipe(out));
  // The parent's copy of the write end is closed right after this, so that the read below can meet
  // the end of the pipe instead of waiting for a client that is gone.
  const pid_t client = Spawn({SELF, "--client"}, out[1]);
  ::close(out[1]);
  // One byte is kept back from the read, so the text always ends in a NUL for atoi.
  char text[32] = {};
  ASSERT_GT(::read(out[0], text, sizeof text - 1), 0);
  ::close(out[0]);
  const pid_t otherServer = std::atoi(text);
  ASSERT_GT(otherServer, 0);

  auto factory = Create<ICefContextFactory>(CLSID_CefContextFactory);
  ASSERT_TRUE(factory);
  const pid_t ourServer = platform::com::GetServerProcessId(factory.Get());
  EXPECT_NE(otherServer, ourServer);

  ::kill(client, SIGKILL);
  // Reaps the client. Its server has then lost its parent and falls to this process, so the wait
  // below has to reap it too.
  Wait(client);
  const auto took = WaitGone(otherServer, std::chrono::seconds(5), true);
  ASSERT_TRUE(took);
  EXPECT_LT(*took, std::chrono::seconds(2));
  // The factory is still held, so the end of the other client must not touch this server.
  EXPECT_FALSE(Gone(ourServer));
}

// A server started with a channel whose client then goes without holding anything ends after the
// usual pause, with a clean exit.
TEST_F(PaneHostTest, OrphanedServerEnds) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> sent;  // what the client sends before it closes or waits
    bool close;
  };
  const Case cases[] = {
      {"client closes before activating", {}, true},
      // A frame shorter than any header: the server drops the connection itself.
      {"one malformed frame", {1, 0, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    // Close-on-exec keeps ends[0] out of the server. If the server held a copy of the client's
    // end, it would never see the connection close.
    ASSERT_EQ(0, ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
    ::setenv("BRIMLOW_COM_CHANNEL_FD", "3", 1);
    char program[] = PANEHOST, embedding[] = "-Embedding";
    char* args[] = {program, embedding, nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate does not inherit close-on-exec, so it stays open in the server, at the number
    // that the environment variable names.
    posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, program, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::unsetenv("BRIMLOW_COM_CHANNEL_FD");
    ::close(ends[1]);
    ASSERT_EQ(0, error);
    if (!c.sent.empty()) {
      // MSG_NOSIGNAL turns a connection already closed by the server into a failed send; a SIGPIPE
      // would end the whole test program.
      ASSERT_EQ(static_cast<ssize_t>(c.sent.size()),
                ::send(ends[0], c.sent.data(), c.sent.size(), MSG_NOSIGNAL));
    }
    // In the malformed row this end stays open until the server is gone, so the server must end
    // because of the frame and not because its client closed.
    if (c.close) ::close(ends[0]);
    int status = 0;
    const auto start = Clock::now();
    pid_t ended = 0;
    // Polls without blocking, so a server that never ends fails the test after 10 seconds and does
    // not hang it.
    while ((ended = ::waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() - start < 10s)
      std::this_thread::sleep_for(10ms);
    // Killed and reaped here, so a stuck server does not outlive its row.
    if (ended != pid) {
      ADD_FAILURE() << "the server still runs";
      ::kill(pid, SIGKILL);
      Wait(pid);
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    if (!c.close) ::close(ends[0]);
  }
}

// A log folder where no file can be made (for root too) costs the log file, nothing else.
TEST_F(PaneHostTest, UnwritableLogFolderStopsNothing) {
  const std::filesystem::path logs = std::filesystem::path(folder_) / "state/Brimlow Solutions/Logs";
  // Makes only the parents: the link to /proc/self then takes the place of the Logs folder itself.
  std::filesystem::create_directories(logs.parent_path());
  std::filesystem::create_directory_symlink("/proc/self", logs);
  const Output run = RunCapturing({PANEHOST, "/RegServerPerUser"});
  EXPECT_EQ(0, run.code);
  // Said once, on standard error.
  const auto said = run.err.find("running without a log file");
  EXPECT_NE(std::string::npos, said) << run.err;
  // The search goes on one place after the first hit. If there was none, npos + 1 wraps to 0, and
  // the whole text is searched again without harm.
  EXPECT_EQ(std::string::npos, run.err.find("running without a log file", said + 1)) << run.err;
  // The server started here meets the same log folder and must still come up.
  auto factory = Create<ICefContextFactory>(CLSID_CefContextFactory);
  EXPECT_TRUE(factory);
}

// A server ended by a signal says so in its log, with the sender; a crash's record has the stack.
TEST_F(PaneHostTest, AServerEndedByASignalSaysWhyInItsLog) {
  RegisterPerUser();
  const std::filesystem::path logs = std::filesystem::path(folder_) / "state/Brimlow Solutions/Logs";
  const rlimit noCore{0, 0};  // the servers inherit it
  // Keeps the SIGSEGV case from leaving a core file. The limit is lowered for this process as well
  // and stays so for the tests that run after.
  ASSERT_EQ(0, ::setrlimit(RLIMIT_CORE, &noCore));
  struct Case {
    int signal;
    const char* record;
  };
  for (const Case& c : {Case{SIGTERM, "signal 15 (SIGTERM) sent by process "},
                        Case{SIGSEGV, "signal 11 (SIGSEGV) sent by process "}}) {
    SCOPED_TRACE(c.record);
    // Starts each case without old logs, so the stack check cannot read another server's record.
    std::filesystem::remove_all(logs);
    auto factory = Create<ICefContextFactory>(CLSID_CefContextFactory);
    ASSERT_TRUE(factory);
    const pid_t server = platform::com::GetServerProcessId(factory.Get());
    ASSERT_EQ(0, ::kill(server, c.signal));
    std::string text;
    // The record names the sender of the signal, which is this process, so the text ends with its
    // own id.
    const std::string expected = "] fatal: the process ends on " + std::string(c.record) + std::to_string(::getpid());
    // The server writes its record while it is ending, so the logs are read again every 20 ms
    // until the text appears or 10 seconds have passed.
    for (const auto start = Clock::now(); text.find(expected) == std::string::npos && Clock::now() - start < 10s;) {
      std::this_thread::sleep_for(20ms);
      // Each round reads all files from the start, so the text of the round before must go.
      text.clear();
      for (const auto& file : std::filesystem::directory_iterator(logs)) {
        text += (std::stringstream() << std::ifstream(file.path()).rdbuf()).str();
      }
    }
    EXPECT_NE(std::string::npos, text.find(expected)) << text;
    // Checked both ways: SIGSEGV must have a stack in the log, and SIGTERM, an ordinary request to
    // end, must not.
    EXPECT_EQ(c.signal == SIGSEGV, text.find("its stack:\n") != std::string::npos) << text;
    ComPtr<ICefContext> context;
    // The proxy outlives its server, and a call through it has to fail with this code and not hang
    // or start a new server.
    EXPECT_EQ(RPC_E_DISCONNECTED, factory->CreateContext(nullptr, context.Put()));
  }
}

// The second client: activates a factory, prints its server's process id, waits to be killed.
int ClientMain() {
  CoInitialize(nullptr);
  ComPtr<ICefContextFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_CefContextFactory, nullptr, CLSCTX_LOCAL_SERVER,
                              ICefContextFactory::iid, factory.PutVoid())))
    return 1;
  // endl flushes, which matters because standard output is a pipe here and the process is killed
  // before it could flush at exit.
  std::cout << platform::com::GetServerProcessId(factory.Get()) << std::endl;
  // pause returns after a handled signal, hence the loop. The factory stays held meanwhile, so the
  // server lives until this process is killed.
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before gtest sees the arguments, so the copy started by the two-client test acts as a
  // client and runs no tests.
  if (argc > 1 && std::string(argv[1]) == "--client") return ClientMain();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
