// Upload throughput of ftppush's engine against the curl command-line tool, both to the same
// loopback server (tools/loopback_ftp_server.py) in one run: over FTP one 200 MB file and 1,000 files
// of 4 KB, over FTPS (explicit TLS, a test CA) one 200 MB file. The two alternate, set after set, and the medians of wall-clock time are compared, since
// loopback figures swing between sets (mostly disk write-back). Ratio above 1: ours is faster.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ftppush/upload/ftp_uploader.h"
#include "ftppush/upload/tests/ftp_server.h"
#include "platform/text_conversion.h"

namespace {

using Clock = std::chrono::steady_clock;
using ftppush::testing::FtpServer;
using ftppush::testing::ScratchFolder;
using ftppush::testing::TestCertificates;

constexpr int kSets = 5;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Seconds the job took; checks every file arrived whole.
// Over FTPS when `ca` names the CA bundle.
double Ours(const FtpServer& server, const std::string& remote, const std::vector<std::string>& files,
            const std::string& base, const std::string& ca) {
  ftppush::CFtpUploader uploader;
  uploader.Configure(u"anna", u"secret", static_cast<std::uint16_t>(server.Port()), !ca.empty());
  std::vector<std::u16string> list;
  for (const auto& f : files) list.push_back(platform::Utf8ToUtf16(f));
  const auto start = Clock::now();
  uploader.Upload(u"127.0.0.1", platform::Utf8ToUtf16(remote), platform::Utf8ToUtf16(base), list);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Curl(const FtpServer& server, const std::string& remote, const std::vector<std::string>& files,
            const std::string& base, const std::string& config, const std::string& ca) {
  {
    std::ofstream out(config);
    out << "user = \"anna:secret\"\nftp-create-dirs\nsilent\nshow-error\n";
    if (!ca.empty()) out << "ssl-reqd\ncacert = \"" << ca << "\"\n";
    for (const auto& f : files) {
      out << "upload-file = \"" << f << "\"\n";
      out << "url = \"ftp://127.0.0.1:" << server.Port() << "/" << remote << "/" << f.substr(base.size() + 1)
          << "\"\n";
    }
  }
  const auto start = Clock::now();
  const int status = std::system(("curl -K '" + config + "'").c_str());
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (status != 0) throw std::runtime_error("curl failed");
  return seconds;
}

void Check(const FtpServer& server, const std::string& remote, const std::vector<std::string>& files,
           const std::string& base) {
  for (const auto& f : files) {
    const auto there = server.Root() / remote / f.substr(base.size() + 1);
    if (std::filesystem::file_size(there) != std::filesystem::file_size(f))
      throw std::runtime_error("incomplete upload: " + there.string());
  }
}

void Compare(const char* name, const std::vector<std::string>& files, const std::string& base,
             const std::vector<std::string>& serverOptions = {}, const std::string& ca = {}) {
  FtpServer server(serverOptions);
  ScratchFolder scratch;
  std::vector<double> ours, curl;
  for (int set = 0; set < kSets; ++set) {
    const std::string a = "ours" + std::to_string(set), b = "curl" + std::to_string(set);
    ours.push_back(Ours(server, a, files, base, ca));
    Check(server, a, files, base);
    curl.push_back(Curl(server, b, files, base, (scratch.Path() / "curl.cfg").string(), ca));
    Check(server, b, files, base);
    std::filesystem::remove_all(server.Root() / a);
    std::filesystem::remove_all(server.Root() / b);
  }
  std::printf("%-22s median ours %.3f s, curl %.3f s; ratio %.2f (curl time / our time; above 1 means ours is faster)\n",
              name, Median(ours), Median(curl), Median(curl) / Median(ours));
}

}  // namespace

int main() {
  ScratchFolder local;
  const std::string base = local.Path().string();
  const auto big = local.Write("big/file.bin", std::string(200'000'000, 'x'));
  Compare("one 200 MB file", {big.string()}, base);

  std::vector<std::string> small;
  const std::string page(4096, 's');
  for (int i = 0; i < 1000; ++i) small.push_back(local.Write("small/f" + std::to_string(i), page).string());
  Compare("1,000 files of 4 KB", small, base);

  const TestCertificates certificates({"127.0.0.1"});
  setenv("FTPPUSH_CA_BUNDLE", certificates.Ca().c_str(), 1);
  Compare("FTPS one 200 MB file", {big.string()}, base,
          {"--tls", "explicit", "--cert", certificates.Server().string()}, certificates.Ca().string());
  return 0;
}
