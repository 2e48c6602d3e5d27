/*
 * Starts real FTP servers as child processes for tests and prepares the files, folders and
 * certificates they work on. Each server constructor builds its folder first, then spawns the
 * process, then blocks until the port is known to answer, so a test can connect as soon as the
 * object exists. Each destructor stops the child and waits for it before the folder goes away. The
 * proftpd variant takes its certificate from a TestCertificates object, which must be built first
 * but is only read during construction.
 */
#include "ftppush/upload/tests/ftp_server.h"

#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ftppush/netmanager/ftp_client.h"
#include "ftppush/netmanager/network_exception.h"

// POSIX leaves this declaration to the program; both spawns pass it on so that the servers inherit
// the test's environment.
extern char** environ;

namespace ftppush::testing {

FtpServer::FtpServer(std::vector<std::string> options) {
  // Process id plus object address keeps servers alive at the same time apart, both within one
  // test binary and across parallel ones.
  root_ = std::filesystem::temp_directory_path() / ("ftppush-server-" + std::to_string(::getpid()) + "-" +
                                                    std::to_string(reinterpret_cast<std::uintptr_t>(this)));
  // Process ids and addresses recur, so a folder left by an earlier run could bear the same name;
  // the server must start empty.
  std::filesystem::remove_all(root_);
  std::filesystem::create_directories(root_);

  std::vector<std::string> arguments = {"/usr/bin/python3", FTP_SERVER_SCRIPT, "--root", root_.string()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  std::vector<char*> argv;
  // These pointers refer into the strings of `arguments`, which must not change or go away before
  // the spawn.
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes the pipe, through which the script reports its port.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // posix_spawn returns the error number itself, so zero means success.
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    throw std::runtime_error("cannot start the FTP server");
  }

  // "PORT <n>" on the first line.
  std::string line;
  char c;
  // The parent has closed its write end by now, so a child that exits early gives end of file at
  // once instead of a full wait. The 20 seconds apply to each byte, not to the line.
  pollfd p{out[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20'000) > 0 && ::read(out[0], &c, 1) == 1)
    line += c;
  ::close(out[0]);
  if (line.rfind("PORT ", 0) != 0) throw std::runtime_error("the FTP server did not start: " + line);
  // stoi stops at the newline: "PORT 40123\n" gives 40123.
  port_ = std::stoi(line.substr(5));

  // Ready when a real login works. The script listens before it prints the port; a TLS login
  // needs libcurl, which the FTPS tests themselves exercise, and a hostile server never lets one
  // finish.
  for (const char* noLogin : {"--tls", "--hostile"})
    if (std::find(options.begin(), options.end(), noLogin) != options.end()) return;
  for (int attempt = 0;; ++attempt) {
    try {
      netmanager::CFtpClient probe("127.0.0.1", static_cast<std::uint16_t>(port_), "anna", "secret",
                                   std::chrono::seconds(5));
      return;
    } catch (const std::exception&) {
      // Up to 51 attempts with 100 ms between them, about 5 seconds of pauses; the last failure
      // reaches the test unchanged.
      if (attempt == 50) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

FtpServer::~FtpServer() {
  // kill with -1 would signal every process the user may signal, so the initial value must never
  // get there.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path ScratchFolder::Write(const std::string& relative, const std::string& bytes) const {
  const auto path = Path() / relative;
  std::filesystem::create_directories(path.parent_path());
  // The temporary stream closes at the end of this statement, so the bytes can be read by the time
  // the path is returned.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A file that cannot be opened reads as an empty string, so a test that expects an empty file must
// check separately that it exists.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace ftppush::testing

namespace ftppush::testing {

// `names` must hold at least one entry, as the first also becomes the server certificate's common
// name.
TestCertificates::TestCertificates(const std::vector<std::string>& names) {
  std::string alternative;
  for (const auto& name : names) {
    const bool ip = name.find_first_not_of("0123456789.:") == std::string::npos;
    alternative += (alternative.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + name;
  }
  const std::string d = folder_.Path().string();
  std::ofstream(folder_.Path() / "ext") << "subjectAltName=" << alternative << "\n";
  // The steps are chained with && because each needs the files of the one before: the CA must
  // exist before it can sign the server's request.
  const std::string script =
      "cd '" + d + "' && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj '/CN=ftppush test CA' && "
      "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=" + names.front() + "' && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.crt -days 2 -extfile ext && "
      "cat server.crt server.key > server.pem && "
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.crt -days 2 -subj '/CN=127.0.0.1' "
      "-addext subjectAltName=IP:127.0.0.1 && cat self.crt self.key > self.pem";
  // The parentheses make the redirection cover the whole chain, not just its last command.
  if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0)
    throw std::runtime_error("openssl could not make the test certificates");
}

}  // namespace ftppush::testing

namespace ftppush::testing {
namespace {

int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, which lets the kernel choose a free one; getsockname then tells which.
  // The socket is closed so that proftpd can bind that port itself.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Returns an empty string if the command cannot be started. Trailing newlines are cut because the
// result goes into the middle of a passwd line.
std::string CommandOutput(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

}  // namespace

ProftpdServer::ProftpdServer(const TestCertificates& certificates) {
  const auto d = folder_.Path();
  std::filesystem::create_directories(Root());
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  const std::string user = ::getpwuid(uid)->pw_name;
  const std::string group = ::getgrgid(gid)->gr_name;
  // proftpd refuses key and password files that others can read.
  const std::string certificate = ReadFile(certificates.Server());
  std::ofstream(d / "server.pem") << certificate;
  // The password hash, then the test's own uid and gid, so that uploads belong to the user running
  // the test. The home folder is Root(), to which "DefaultRoot ~" below confines the login.
  std::ofstream(d / "passwd") << "anna:" << CommandOutput("openssl passwd -6 secret") << ":" << uid << ":" << gid
                              << "::" << Root().string() << ":/bin/sh\n";
  std::ofstream(d / "group") << group << ":x:" << gid << ":\n";
  for (const char* name : {"server.pem", "passwd", "group"}) ::chmod((d / name).c_str(), 0600);

  port_ = FreeLoopbackPort();
  // RootLogin follows the uid because "anna" shares it: in a test run as root she is root to
  // proftpd, which refuses such logins by default.
  std::ofstream(d / "proftpd.conf")
      << "ServerName \"ftppush test\"\nServerType standalone\nDefaultServer on\nPort " << port_
      << "\nDefaultAddress 127.0.0.1\nSocketBindTight on\nUseIPv6 off\nUser " << user << "\nGroup " << group
      << "\nPidFile " << (d / "proftpd.pid").string() << "\nScoreboardFile " << (d / "scoreboard").string()
      << "\nDelayTable none\nWtmpLog off\nTransferLog none\nSystemLog " << (d / "system.log").string()
      << "\nRequireValidShell off\nAuthOrder mod_auth_file.c\nAuthUserFile " << (d / "passwd").string()
      << "\nAuthGroupFile " << (d / "group").string() << "\nRootLogin " << (uid == 0 ? "on" : "off")
      << "\nDefaultRoot ~\nUseReverseDNS off\nModulePath /usr/lib/proftpd\nLoadModule mod_tls.c\n"
         "TLSEngine on\nTLSRequired on\nTLSProtocol TLSv1.2 TLSv1.3\nTLSRSACertificateFile "
      << (d / "server.pem").string() << "\nTLSRSACertificateKeyFile " << (d / "server.pem").string()
      << "\nTLSLog " << (d / "tls.log").string() << "\n<Directory />\n  AllowOverwrite on\n</Directory>\n";

  std::string conf = (d / "proftpd.conf").string();
  // With -n proftpd stays in the foreground, so `pid_` is the server itself and the destructor can
  // stop and reap it.
  std::vector<std::string> arguments = {"/usr/sbin/proftpd", "-n", "-q", "-c", conf};
  std::vector<char*> argv;
  for (auto& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start proftpd");

  // Ready when it answers a login (refused in plain text: TLS is required).
  for (int attempt = 0;; ++attempt) {
    try {
      netmanager::CFtpClient probe("127.0.0.1", static_cast<std::uint16_t>(port_), "anna", "secret",
                                   std::chrono::seconds(5));
      return;
    } catch (const netmanager::NetworkException& e) {
      // Reply text proves that the server is up, even though it refused the login. Without any,
      // the connection itself failed and is tried again, up to 101 times.
      if (!e.ResponseText().empty()) return;
      if (attempt == 100) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

// Members are destroyed after this body, so proftpd has exited before `folder_` removes its
// configuration, logs and uploads.
ProftpdServer::~ProftpdServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

}  // namespace ftppush::testing
