// Out-of-process activation: starting local servers (client side) and serving the client that
// started this process (server side).

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/com/channel.h"
#include "platform/com/class_objects.h"
#include "platform/com/com.h"
#include "platform/com/com_ptr.h"
#include "platform/registry/registry.h"
#include "platform/text_conversion.h"

extern char** environ;

namespace platform::com {
namespace {

constexpr const char* kChannelVariable = "BRIMLOW_COM_CHANNEL_FD";
// Read before ServeStartingClient takes the variable away.
const bool startedByClient = std::getenv(kChannelVariable) != nullptr;
// The descriptor number a server finds its end of the socket pair at.
constexpr int kServerChannelFd = 3;

struct StartedServer {
  std::string program;
  std::shared_ptr<Channel> channel;
  std::vector<CLSID> activated;
};

struct Servers {
  std::mutex mutex;
  std::vector<StartedServer> started;
};

Servers& StartedServers() {
  static auto* servers = new Servers;  // never destroyed: reader threads may outlive main
  return *servers;
}

// Longer than a server's own 30-second wait for its class objects, so a server that is only slow
// to start still answers for itself.
std::atomic<std::chrono::milliseconds::rep> activationTimeout{60'000};

// The connection to the client that started this process, as a server sees it.
struct StartingClient {
  std::mutex mutex;  // also held while the handler runs, so replacing it waits for a run
  bool gone = false;
  std::function<void()> handler;
};

StartingClient& TheStartingClient() {
  static auto* client = new StartingClient;  // never destroyed: its watcher may outlive main
  return *client;
}

void StartingClientGone() {
  StartingClient& client = TheStartingClient();
  std::lock_guard lock(client.mutex);
  client.gone = true;
  if (client.handler) std::exchange(client.handler, nullptr)();
}

// Channel::Activate within the activation time-out: a server that does not answer in time is
// ended, which also ends the wait.
HRESULT ActivateInTime(Channel& channel, REFCLSID clsid, REFIID riid, void** object) {
  std::mutex mutex;
  std::condition_variable answered;
  bool done = false, late = false;
  std::thread watchdog;
  try {
    watchdog = std::thread([&] {
      std::unique_lock lock(mutex);
      const std::chrono::milliseconds timeout(activationTimeout.load());
      if (answered.wait_for(lock, timeout, [&] { return done; })) return;
      late = true;
      channel.KillChild();
      channel.Close();
    });
  } catch (const std::system_error&) {
    return CO_E_SERVER_EXEC_FAILURE;
  }
  const HRESULT hr = channel.Activate(clsid, riid, object);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  answered.notify_one();
  watchdog.join();
  if (!late) return hr;
  if (SUCCEEDED(hr)) {
    static_cast<IUnknown*>(*object)->Release();
    *object = nullptr;
  }
  return CO_E_SERVER_EXEC_FAILURE;
}

// The command line of HKCR\CLSID\{clsid}\LocalServer32: a program path, quoted or not, then
// arguments separated by blanks.
HRESULT ReadServerCommand(REFCLSID clsid, std::vector<std::string>* argv) {
  const std::u16string key = u"CLSID\\" + GuidToRegistryString(clsid) + u"\\LocalServer32";
  HKEY handle;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS)
    return REGDB_E_CLASSNOTREG;
  DWORD type = 0, size = 0;
  LSTATUS status = RegQueryValueExW(handle, nullptr, nullptr, &type, nullptr, &size);
  std::u16string value(size / sizeof(char16_t), u'\0');
  if (status == ERROR_SUCCESS && size > 0)
    status = RegQueryValueExW(handle, nullptr, nullptr, &type,
                              reinterpret_cast<BYTE*>(value.data()), &size);
  RegCloseKey(handle);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
    return REGDB_E_CLASSNOTREG;
  value.resize(std::char_traits<char16_t>::length(value.c_str()));
  const std::string line = Utf16ToUtf8(value);

  std::size_t pos = line.find_first_not_of(" \t");
  if (pos == std::string::npos) return REGDB_E_CLASSNOTREG;
  if (line[pos] == '"') {
    const std::size_t end = line.find('"', pos + 1);
    if (end == std::string::npos) return REGDB_E_CLASSNOTREG;
    argv->push_back(line.substr(pos + 1, end - pos - 1));
    pos = end + 1;
  }
  while ((pos = line.find_first_not_of(" \t", pos)) != std::string::npos) {
    const std::size_t end = std::min(line.find_first_of(" \t", pos), line.size());
    argv->push_back(line.substr(pos, end - pos));
    pos = end;
  }
  if (argv->empty() || argv->front().empty()) return REGDB_E_CLASSNOTREG;
  argv->push_back("-Embedding");
  return S_OK;
}

// A registered program that is missing or may not be run fails the activation with a code and an
// error object that say so (a program left behind by an uninstall, say), not as a failed start.
HRESULT CheckServerProgram(REFCLSID clsid, const std::string& program) {
  if (::access(program.c_str(), X_OK) == 0) return S_OK;
  const int error = errno;
  const bool denied = error == EACCES || error == EPERM;
  if (!denied && error != ENOENT && error != ENOTDIR) return S_OK;  // the start says what it is
  const std::u16string key = u"HKCR\\CLSID\\" + GuidToRegistryString(clsid) + u"\\LocalServer32";
  const std::u16string text = u"The server program registered in " + key +
                              (denied ? u" may not be run: " : u" does not exist: ") + Utf8ToUtf16(program);
  ComPtr<ICreateErrorInfo> created;
  ComPtr<IErrorInfo> info;
  if (SUCCEEDED(CreateErrorInfo(created.Put())) && SUCCEEDED(created->SetDescription(text.c_str())) &&
      SUCCEEDED(created.As(&info)))
    SetErrorInfo(0, info.Get());
  return denied ? E_ACCESSDENIED : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

// Starts the server with its end of a new socket pair; null when it cannot be started.
std::shared_ptr<Channel> StartServer(const std::vector<std::string>& argv) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return nullptr;
  int serverEnd = ends[1];
  if (serverEnd == kServerChannelFd) {  // dup2 onto itself would keep close-on-exec
    serverEnd = ::fcntl(ends[1], F_DUPFD_CLOEXEC, kServerChannelFd + 1);
    ::close(ends[1]);
  }
  std::vector<std::string> environment;
  const std::string prefix = std::string(kChannelVariable) + "=";
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) environment.emplace_back(*e);
  }
  environment.push_back(prefix + std::to_string(kServerChannelFd));
  std::vector<char*> args, env;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (auto& e : environment) env.push_back(e.data());
  env.push_back(nullptr);

  // The server gets the standard streams and its channel, none of the host's other descriptors,
  // and default SIGCHLD and SIGPIPE handling with no blocked signal whatever the host set.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, serverEnd, kServerChannelFd);
  posix_spawn_file_actions_addclosefrom_np(&actions, kServerChannelFd + 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  ::sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  ::sigaddset(&signals, SIGCHLD);
  ::sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  ::close(serverEnd);
  // Taken before anyone can reap the child, so it names this server and no later process.
  const int pidfd = error == 0 ? static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)) : -1;
  if (pidfd < 0) {
    if (error == 0) {  // the pidfd could not be made; the child is still ours to end
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(ends[0]);
    return nullptr;
  }
  return Channel::Open(ends[0], pid, pidfd);
}

}  // namespace

HRESULT ActivateLocalServer(REFCLSID clsid, REFIID riid, void** object) {
  std::vector<std::string> argv;
  if (const HRESULT hr = ReadServerCommand(clsid, &argv); FAILED(hr)) return hr;
  Servers& servers = StartedServers();
  // A running server of ours whose single-use class object for clsid is still unused.
  for (;;) {
    std::shared_ptr<Channel> candidate;
    {
      std::lock_guard lock(servers.mutex);
      for (StartedServer& s : servers.started) {
        if (s.program != argv[0] || !s.channel->Connected()) continue;
        if (std::find(s.activated.begin(), s.activated.end(), clsid) != s.activated.end()) continue;
        s.activated.push_back(clsid);
        candidate = s.channel;
        break;
      }
    }
    if (!candidate) break;
    const HRESULT hr = ActivateInTime(*candidate, clsid, riid, object);
    if (hr != CO_E_SERVER_EXEC_FAILURE && hr != RPC_E_DISCONNECTED) return hr;
  }
  if (const HRESULT hr = CheckServerProgram(clsid, argv[0]); FAILED(hr)) return hr;
  std::shared_ptr<Channel> channel = StartServer(argv);
  if (!channel) return CO_E_SERVER_EXEC_FAILURE;
  {
    std::lock_guard lock(servers.mutex);
    std::erase_if(servers.started, [](const StartedServer& s) { return !s.channel->Connected(); });
    servers.started.push_back({argv[0], channel, {clsid}});
  }
  const HRESULT hr = ActivateInTime(*channel, clsid, riid, object);
  return hr == RPC_E_DISCONNECTED ? CO_E_SERVER_EXEC_FAILURE : hr;
}

void ServeStartingClient() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char* value = std::getenv(kChannelVariable);
    if (!value) return;
    const int fd = std::atoi(value);
    ::unsetenv(kChannelVariable);  // not for the programs this one starts
    if (fd < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return;
    static auto* client = new std::shared_ptr<Channel>(Channel::Open(fd, ::getppid()));
    try {
      std::thread([channel = *client] {
        channel->WaitClosed();
        StartingClientGone();
      }).detach();
    } catch (const std::system_error&) {
      // The server then stays until its objects go, as if its client were still there.
      LogSwallowedException("COM client watch", std::current_exception());
    }
  });
}

bool StartedByClient() { return startedByClient; }

void SetActivationTimeout(std::chrono::milliseconds timeout) {
  activationTimeout = timeout.count();
}

void OnStartingClientGone(std::function<void()> handler) {
  StartingClient& client = TheStartingClient();
  std::lock_guard lock(client.mutex);
  if (client.gone && handler) {
    handler();
    return;
  }
  client.handler = std::move(handler);
}

pid_t GetServerProcessId(IUnknown* object) {
  if (!object) return 0;
  ProxyManager* manager = nullptr;
  if (FAILED(object->QueryInterface(kProxyManagerIid, reinterpret_cast<void**>(&manager)))) return 0;
  const pid_t pid = manager->Owner().Peer();
  manager->Release();
  return pid;
}

}  // namespace platform::com
