#pragma once
// A real FTP server on a loopback port for one test: tools/loopback_ftp_server.py (pyftpdlib) serving a scratch
// folder to the user "anna" with the password "secret". Ready once it accepts a real login.

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/testing/temp_dir.h"

namespace ftppush::testing {

class FtpServer {
 public:
  // `options` go to the script as they are ("--read-only", "--no-passive", ...).
  explicit FtpServer(std::vector<std::string> options = {});
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;
  ~FtpServer();

  int Port() const { return port_; }
  // The folder the user logs in to.
  const std::filesystem::path& Root() const { return root_; }

 private:
  std::filesystem::path root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// A fresh folder under the temporary directory, removed with the object.
class ScratchFolder {
 public:
  const std::filesystem::path& Path() const { return dir_.path(); }
  // Writes `bytes` into `relative` below the folder, making its parents.
  std::filesystem::path Write(const std::string& relative, const std::string& bytes) const;

 private:
  platform::testing::TempDir dir_{"ftppush-local"};
};

std::string ReadFile(const std::filesystem::path& path);

// Certificates made with the openssl tool for one test: a CA, a server certificate it signed for
// `names` (DNS names or IP addresses), and a self-signed one for 127.0.0.1.
class TestCertificates {
 public:
  explicit TestCertificates(const std::vector<std::string>& names);
  // The CA certificate, for FTPPUSH_CA_BUNDLE.
  std::filesystem::path Ca() const { return folder_.Path() / "ca.pem"; }
  // Certificate and key in one file, for the server's --cert.
  std::filesystem::path Server() const { return folder_.Path() / "server.pem"; }
  std::filesystem::path SelfSigned() const { return folder_.Path() / "self.pem"; }

 private:
  ScratchFolder folder_;
};

// proftpd on a loopback port with explicit TLS required on both channels and, as proftpd does by
// default, TLS session resumption required on data connections: the stricter server of the FTPS
// tests. One virtual user, "anna" with the password "secret", mapped to the user running the test.
class ProftpdServer {
 public:
  explicit ProftpdServer(const TestCertificates& certificates);
  ProftpdServer(const ProftpdServer&) = delete;
  ProftpdServer& operator=(const ProftpdServer&) = delete;
  ~ProftpdServer();

  int Port() const { return port_; }
  std::filesystem::path Root() const { return folder_.Path() / "root"; }

 private:
  ScratchFolder folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace ftppush::testing
