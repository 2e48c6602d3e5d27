// The FTPS transport against real TLS servers on loopback (pyftpdlib, explicit and implicit TLS),
// with certificates from a test CA made for the test.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include "brimlowutils/testing/log_capture.h"
#include "ftppush/curl/curl_easy.h"
#include "ftppush/upload/ftp_uploader.h"
#include "ftppush/upload/local_file.h"
#include "ftppush/upload/modes.h"
#include "ftppush/upload/tests/ftp_server.h"
#include "lib/cpsutils/error.h"
#include "libi18nlite/translation.h"
#include "platform/text_conversion.h"

namespace ftppush {
namespace {

using testing::FtpServer;
using testing::ReadFile;
using testing::ScratchFolder;
using testing::TestCertificates;

std::u16string U16(const std::filesystem::path& path) { return platform::Utf8ToUtf16(path.string()); }

class FtpsTest : public ::testing::Test {
 protected:
  FtpsTest() : certificates_({"127.0.0.1", "localhost"}) {
    setenv("FTPPUSH_CA_BUNDLE", certificates_.Ca().c_str(), 1);
  }
  ~FtpsTest() override { unsetenv("FTPPUSH_CA_BUNDLE"); }

  std::vector<std::string> Tls(const char* mode, const std::filesystem::path& cert) {
    return {"--tls", mode, "--cert", cert.string()};
  }
  void Upload(const FtpServer& server, const std::u16string& remote, const std::vector<std::u16string>& files) {
    uploader_.Configure(u"anna", u"secret", static_cast<std::uint16_t>(server.Port()), true);
    uploader_.Upload(u"127.0.0.1", remote, U16(local_.Path()), files);
  }
  // The libcurl message of the failure of an upload to `server`, and libcurl's detail.
  std::string Failure(const FtpServer& server) {
    try {
      Upload(server, u"", {});
    } catch (const curl::curl_easy_exception& e) {
      return e.what() + std::string(" | ") + e.detail();
    }
    return "no failure";
  }
  std::vector<std::string> TlsWith(std::vector<std::string> more) {
    auto options = Tls("explicit", certificates_.Server());
    options.insert(options.end(), more.begin(), more.end());
    return options;
  }

  // The connection test of FTPS to `port` on loopback, closing each message box it shows: their
  // titles and texts, joined by "|".
  static std::vector<std::string> ConnectionTestBoxes(int port) {
    CSettings settings;
    settings.host = u"127.0.0.1";
    settings.port = static_cast<std::uint16_t>(port);
    settings.user = u"anna";
    settings.password = u"secret";
    settings.secure = true;
    std::vector<std::string> texts;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        texts.push_back(box->windowTitle().toStdString() + "|" + box->text().toStdString());
        box->accept();
      }
    });
    closer.start(10);
    RunConnectionTest(settings, 0);
    return texts;
  }

  TestCertificates certificates_;
  ScratchFolder local_;
  CFtpUploader uploader_;
};

TEST_F(FtpsTest, ExplicitTlsOnACustomPortCreatesNestedDirectories) {
  FtpServer server(Tls("explicit", certificates_.Server()));
  const std::string big(1 << 20, 'q');
  std::vector<std::u16string> files = {U16(local_.Write("a/b c/Grüße.txt", "hallo")),
                                       U16(local_.Write("big.bin", big))};
  // Repeated whole files: a data connection that ends early must never pass as done.
  for (int i = 0; i < 5; ++i) files.push_back(U16(local_.Write("r/" + std::to_string(i), big)));
  std::vector<std::uint64_t> finished;
  auto counter = uploader_.fileFinished.Connect([&](unsigned index) { finished.push_back(index); });
  Upload(server, u"/site", files);
  EXPECT_EQ("hallo", ReadFile(server.Root() / "site/a/b c/Grüße.txt"));
  EXPECT_EQ(big, ReadFile(server.Root() / "site/big.bin"));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(big, ReadFile(server.Root() / "site/r" / std::to_string(i)));
  EXPECT_EQ(7u, finished.size());
}

// proftpd makes every data connection resume the control connection's TLS session; this libcurl
// fails the second upload of a handle on such a server over TLS 1.3 (a 0-byte file).
TEST_F(FtpsTest, AServerRequiringSessionResumptionGetsEveryFile) {
  testing::ProftpdServer server(certificates_);
  const std::string content(1 << 20, 'p');
  std::vector<std::u16string> files;
  for (int i = 0; i < 3; ++i) files.push_back(U16(local_.Write("p/" + std::to_string(i), content)));
  uploader_.Configure(u"anna", u"secret", static_cast<std::uint16_t>(server.Port()), true);
  uploader_.Upload(u"127.0.0.1", u"up", U16(local_.Path()), files);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(content, ReadFile(server.Root() / "up/p" / std::to_string(i)));
}

TEST_F(FtpsTest, AnImplicitOnlyServerIsReachedOnTheSecondAttempt) {
  FtpServer server(Tls("implicit", certificates_.Server()));
  const auto start = std::chrono::steady_clock::now();
  Upload(server, u"in", {U16(local_.Write("x.txt", "x"))});
  EXPECT_EQ("x", ReadFile(server.Root() / "in/x.txt"));
  // The explicit attempt is cut short by the connect time-out, not libcurl's 120 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(40));
}

// The well-known ports, on a loopback address of this test's own: 990 tries implicit TLS first and
// reaches an explicit-only server second; 21 tries explicit, then implicit on 990 (nobody there), and
// reaches an implicit-only server on 21 third.
TEST_F(FtpsTest, TheWellKnownPortsTryTheirLoginOrder) {
  if (::geteuid() != 0) GTEST_SKIP() << "ports 21 and 990 need root";
  const char* const address = "127.0.0.141";
  const TestCertificates certificates({address});
  setenv("FTPPUSH_CA_BUNDLE", certificates.Ca().c_str(), 1);
  struct Case {
    const char* mode;
    int port;
  } const cases[] = {{"explicit", 990}, {"implicit", 21}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    FtpServer server({"--tls", c.mode, "--cert", certificates.Server().string(), "--address", address, "--port",
                      std::to_string(c.port)});
    uploader_.Configure(u"anna", u"secret", static_cast<std::uint16_t>(c.port), true);
    uploader_.Upload(platform::Utf8ToUtf16(address), u"", U16(local_.Path()), {U16(local_.Write("w.txt", c.mode))});
    EXPECT_EQ(c.mode, ReadFile(server.Root() / "w.txt"));
  }
}

TEST_F(FtpsTest, CertificatesThatDoNotVerifyAreRejected) {
  const TestCertificates otherName({"elsewhere.example"});
  struct Case {
    const char* what;
    std::filesystem::path cert;
    std::string reason;
  } const cases[] = {
      {"another host name, signed by the test CA", otherName.Server(),
       "SSL: no alternative certificate subject name matches target host name '127.0.0.1'"},
      {"self-signed", certificates_.SelfSigned(), "SSL certificate problem: self-signed certificate"},
  };
  setenv("FTPPUSH_CA_BUNDLE", otherName.Ca().c_str(), 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FtpServer server(Tls("explicit", c.cert));
    EXPECT_EQ(curl_easy_strerror(CURLE_PEER_FAILED_VERIFICATION) + std::string(" | ") + c.reason, Failure(server));
  }
}

TEST_F(FtpsTest, CancelDuringATransferEndsQuietly) {
  FtpServer server([&] {
    auto options = Tls("explicit", certificates_.Server());
    options.insert(options.end(), {"--throttle", "2000000"});
    return options;
  }());
  local_.Write("big.bin", "");
  std::filesystem::resize_file(local_.Path() / "big.bin", 64u << 20);
  auto cancel = uploader_.fileProgress.Connect([&](std::uint64_t sent, std::uint64_t) {
    if (sent > 0) uploader_.Cancel();
  });
  Upload(server, u"", {U16(local_.Path() / "big.bin"), U16(local_.Write("after.txt", "a"))});
  EXPECT_FALSE(std::filesystem::exists(server.Root() / "after.txt"));
}

TEST_F(FtpsTest, AFileCutShortByTheServerIsSentOnceMore) {
  FtpServer server([&] {
    auto options = Tls("explicit", certificates_.Server());
    options.insert(options.end(), {"--drop-once", "100000"});
    return options;
  }());
  const std::string content(4 << 20, 'd');
  Upload(server, u"", {U16(local_.Write("cut.bin", content))});
  EXPECT_EQ(content.size(), std::filesystem::file_size(server.Root() / "cut.bin"));
}

// Every file is checked with SIZE; a server without it leaves the files unverified, not "verified".
TEST_F(FtpsTest, WhatTheServerKeptIsChecked) {
  const std::string content(100'000, 's');
  {
    FtpServer server(TlsWith({"--truncate", "32768"}));
    try {
      Upload(server, u"", {U16(local_.Write("t.bin", content)), U16(local_.Write("later.txt", "l"))});
      ADD_FAILURE() << "the upload succeeded";
    } catch (const cpsutils::error& e) {
      EXPECT_EQ(u"IDS_FTP_UPLOADER_ERR_INCOMPLETE_FILE", e.message());
    }
    EXPECT_FALSE(std::filesystem::exists(server.Root() / "later.txt"));
  }
  {
    FtpServer server(TlsWith({"--no-size"}));
    Upload(server, u"", {U16(local_.Write("u.bin", content))});
    EXPECT_EQ(content, ReadFile(server.Root() / "u.bin"));
    EXPECT_EQ(1u, uploader_.UnverifiedFiles());
  }
}

// A read that fails aborts the transfer instead of ending it as a complete file (see the same test
// over FTP).
TEST_F(FtpsTest, AFileThatCannotBeReadEndsTheJob) {
  FtpServer server(Tls("explicit", certificates_.Server()));
  try {
    std::filesystem::create_symlink("/proc/self/mem", local_.Path() / "unreadable.bin");
    Upload(server, u"", {U16(local_.Path() / "unreadable.bin")});
    ADD_FAILURE() << "the upload succeeded";
  } catch (const cpsutils::error& e) {
    EXPECT_EQ(u"IDS_FTP_UPLOADER_ERR_READ_SOURCE_FILE", e.message());
  }
}

// Only a cut data connection earns a second try; any other libcurl error of a file ends the job.
TEST_F(FtpsTest, ARefusedFileEndsTheJob) {
  FtpServer server(TlsWith({"--read-only"}));
  try {
    Upload(server, u"", {U16(local_.Write("r.txt", "r")), U16(local_.Write("s.txt", "s"))});
    ADD_FAILURE() << "the upload succeeded";
  } catch (const curl::curl_easy_exception& e) {
    EXPECT_EQ(CURLE_UPLOAD_FAILED, e.code());
  }
  EXPECT_EQ(u"r.txt", FileName(uploader_.CurrentFile()));
}

// The connection test's boxes, off screen.
TEST_F(FtpsTest, ConnectionTestShowsLibcurlsMessageOnFailure) {
  FtpServer server(Tls("explicit", certificates_.Server()));
  libi18nlite::LoadTranslationFile(local_.Write(
      "texts.xml", "<language><messages><message id=\"IDC_FTP_TEST_FAILED\">Failed: {ERROR_DESC}</message>"
                   "</messages></language>"));
  for (const bool trusted : {true, false}) {
    SCOPED_TRACE(trusted);
    if (!trusted) unsetenv("FTPPUSH_CA_BUNDLE");
    const std::vector<std::string> texts = ConnectionTestBoxes(server.Port());
    ASSERT_EQ(1u, texts.size());
    // The reason comes with libcurl's general text.
    EXPECT_EQ(trusted ? "IDC_FTP_TEST_SUCCEEDED_TITLE|IDC_FTP_TEST_SUCCEEDED"
                      : "IDC_FTP_TEST_FAILED_CAPTION|Failed: SSL peer certificate or SSH remote key was not OK\n"
                        "SSL certificate problem: unable to get local issuer certificate\n",
              texts[0]);
  }
}

// In German a failed connection test says why in German: libcurl's reason is translated (its own
// detail, a line of its words after that, stays as it is).
TEST_F(FtpsTest, AGermanConnectionTestGivesTheReasonInGerman) {
  ASSERT_TRUE(libi18nlite::LoadTranslationFile(std::filesystem::path(BRIMLOW_SOURCE_DIR) / "res/lng/de/uploader.xml"));
  // The reasons an upload or a test can meet have their texts.
  for (const CURLcode code : {CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_CONNECT, CURLE_OPERATION_TIMEDOUT,
                              CURLE_SSL_CONNECT_ERROR, CURLE_USE_SSL_FAILED, CURLE_LOGIN_DENIED,
                              CURLE_PEER_FAILED_VERIFICATION, CURLE_SEND_ERROR, CURLE_RECV_ERROR, CURLE_UPLOAD_FAILED,
                              CURLE_REMOTE_ACCESS_DENIED, CURLE_WEIRD_SERVER_REPLY, CURLE_PARTIAL_FILE,
                              CURLE_REMOTE_DISK_FULL, CURLE_GOT_NOTHING, CURLE_FTP_WEIRD_PASV_REPLY,
                              CURLE_FTP_WEIRD_227_FORMAT, CURLE_FTP_CANT_GET_HOST, CURLE_FTP_PORT_FAILED,
                              CURLE_FTP_ACCEPT_FAILED, CURLE_FTP_ACCEPT_TIMEOUT, CURLE_FTP_COULDNT_SET_TYPE,
                              CURLE_SSL_CACERT_BADFILE, CURLE_SSL_SHUTDOWN_FAILED, CURLE_QUOTE_ERROR, CURLE_READ_ERROR,
                              CURLE_OUT_OF_MEMORY}) {
    EXPECT_TRUE(libi18nlite::TryTranslate(platform::Utf8ToUtf16(curl_easy_strerror(code))).second)
        << curl_easy_strerror(code);
  }
  FtpServer plain;
  FtpServer untrusted(Tls("explicit", certificates_.SelfSigned()));
  struct Case {
    const char* name;
    int port;
  } const cases[] = {
      {"a server without TLS", plain.Port()},
      {"a certificate that does not verify", untrusted.Port()},
      {"nobody listening", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const brimlowutils::testing::LogCapture log;
    std::vector<std::string> texts = ConnectionTestBoxes(c.port);
    ASSERT_EQ(1u, texts.size());
    texts[0] = texts[0].substr(texts[0].find('|') + 1);  // the text alone
    const auto records = log.Records();
    EXPECT_TRUE(std::any_of(records.begin(), records.end(), [](const auto& r) {
      return r.message.starts_with("ftppush: the connection test failed: ");
    }));
    EXPECT_TRUE(std::none_of(records.begin(), records.end(),
                             [](const auto& r) {
                               return r.severity >= boost::log::trivial::error &&
                                      r.message.find("upload") != std::string::npos;
                             }));
    const std::string header = "Die Verbindung zum Server oder die Anmeldung ist fehlgeschlagen.\n\n";
    ASSERT_EQ(0u, texts[0].find(header)) << texts[0];
    const std::string reason = texts[0].substr(header.size(), texts[0].find('\n', header.size()) - header.size());
    for (int code = 1; code < CURL_LAST; ++code) {
      EXPECT_NE(reason, curl_easy_strerror(static_cast<CURLcode>(code))) << "untranslated";
    }
  }
}

}  // namespace
}  // namespace ftppush
