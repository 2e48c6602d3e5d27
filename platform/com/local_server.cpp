// Out-of-process activation: starting local servers (client side) and serving the client that
// started this process (server side).

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/channel.h"
#include "platform/com/class_objects.h"
#include "platform/com/com.h"
#include "platform/registry.h"
#include "platform/text_conversion.h"

extern char** environ;

namespace platform::com {
namespace {

constexpr const char* kChannelVariable = "BRIMLOW_COM_CHANNEL_FD";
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

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, serverEnd, kServerChannelFd);
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(serverEnd);
  if (error != 0) {
    ::close(ends[0]);
    return nullptr;
  }
  return Channel::Open(ends[0], pid, true);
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
    const HRESULT hr = candidate->Activate(clsid, riid, object);
    if (hr != CO_E_SERVER_EXEC_FAILURE && hr != RPC_E_DISCONNECTED) return hr;
  }
  std::shared_ptr<Channel> channel = StartServer(argv);
  if (!channel) return CO_E_SERVER_EXEC_FAILURE;
  {
    std::lock_guard lock(servers.mutex);
    std::erase_if(servers.started, [](const StartedServer& s) { return !s.channel->Connected(); });
    servers.started.push_back({argv[0], channel, {clsid}});
  }
  const HRESULT hr = channel->Activate(clsid, riid, object);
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
    static auto* client = new std::shared_ptr<Channel>(Channel::Open(fd, ::getppid(), false));
    (void)client;
  });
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
