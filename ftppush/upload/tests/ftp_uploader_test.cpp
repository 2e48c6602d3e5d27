#include "ftppush/upload/ftp_uploader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ftppush/netmanager/network_exception.h"
#include "ftppush/upload/local_file.h"
#include "ftppush/upload/tests/ftp_server.h"
#include "lib/cpsutils/error.h"
#include "libi18nlite/translation.h"
#include "platform/text_conversion.h"

namespace ftppush {
namespace {

using testing::FtpServer;
using testing::ReadFile;
using testing::ScratchFolder;

std::u16string U16(const std::filesystem::path& path) { return platform::Utf8ToUtf16(path.string()); }

// A job refused before it connects never reaches this port: nobody listens there.
std::uint16_t ClosedPortForTests() { return 9; }

// Every signal of one engine, as text, on the thread that runs Upload.
struct Recorder {
  explicit Recorder(CFtpUploader& uploader) {
    connections.push_back(uploader.uploadStarted.Connect([this](unsigned count, std::uint64_t total) {
      events.push_back("started " + std::to_string(count) + " " + std::to_string(total));
    }));
    connections.push_back(
        uploader.fileStarted.Connect([this](unsigned index, const std::u16string&, std::uint64_t size) {
          events.push_back("file " + std::to_string(index) + " " + std::to_string(size));
        }));
    connections.push_back(uploader.fileProgress.Connect([this](std::uint64_t sent, std::uint64_t size) {
      progress.push_back(sent);
      (void)size;
    }));
    connections.push_back(uploader.fileFinished.Connect(
        [this](unsigned index) { events.push_back("finished " + std::to_string(index)); }));
    connections.push_back(uploader.uploadFinished.Connect([this] { events.push_back("done"); }));
  }
  std::vector<std::string> events;
  std::vector<std::uint64_t> progress;
  std::vector<signals::scoped_connection> connections;
};

class FtpUploaderTest : public ::testing::Test {
 protected:
  // Errors show their keys and placeholders: which text, and which file.
  void SetUp() override {
    libi18nlite::LoadTranslationFile(local_.Write("none.xml", "<language><messages/></language>"));
  }
  // The message of the cpsutils::error the upload of `files` raises.
  std::u16string ErrorOf(const std::vector<std::u16string>& files, const std::u16string& remote = u"pub") {
    try {
      Upload(remote, files);
    } catch (const cpsutils::error& e) {
      return e.message();
    }
    return u"no error";
  }
  void Configure(const FtpServer& server, const std::u16string& password = u"secret") {
    uploader_.Configure(u"anna", password, static_cast<std::uint16_t>(server.Port()), false);
  }
  void Upload(const std::u16string& remote, const std::vector<std::u16string>& files) {
    uploader_.Upload(u"127.0.0.1", remote, U16(local_.Path()), files);
  }

  ScratchFolder local_;
  CFtpUploader uploader_;
  Recorder recorder_{uploader_};
};

TEST_F(FtpUploaderTest, UploadsANestedTreeInPassiveMode) {
  FtpServer server;
  Configure(server);
  const std::string big(300'000, 'b');
  const std::vector<std::u16string> files = {U16(local_.Write("index.html", "<p>hi</p>")),
                                             U16(local_.Write("img/deep/logo.png", big)),
                                             U16(local_.Write("empty.txt", ""))};
  Upload(u"site", files);

  EXPECT_EQ("<p>hi</p>", ReadFile(server.Root() / "site/index.html"));
  EXPECT_EQ(big, ReadFile(server.Root() / "site/img/deep/logo.png"));
  EXPECT_TRUE(std::filesystem::is_regular_file(server.Root() / "site/empty.txt"));
  EXPECT_EQ((std::vector<std::string>{"started 3 300009", "file 1 9", "finished 1", "file 2 300000",
                                      "finished 2", "file 3 0", "finished 3", "done"}),
            recorder_.events);
  // Progress counts what the server acknowledged, never more than was written: the chunk doubles
  // from 512 bytes on a fast link (9 bytes, then 1024, 3072, 7168, ... written), so a few reports
  // cover the file; it ends full; the empty file reports no progress.
  ASSERT_GE(recorder_.progress.size(), 5u);
  EXPECT_LT(recorder_.progress.size(), 20u);
  const std::uint64_t written[] = {9, 1024, 3072, 7168, 15360};
  for (std::size_t i = 0; i < std::size(written); ++i) EXPECT_LE(recorder_.progress[i], written[i]) << i;
  EXPECT_TRUE(std::is_sorted(recorder_.progress.begin() + 1, recorder_.progress.end()));
  EXPECT_EQ(300'000u, recorder_.progress.back());
}

// Half-way through a throttled upload the progress shows about half: what the server received, not
// what the socket took.
TEST_F(FtpUploaderTest, ProgressCountsWhatTheServerReceived) {
  FtpServer server({"--throttle", "4000000"});
  Configure(server);
  constexpr std::uint64_t kSize = 8 << 20;  // two seconds at the server's pace
  const auto file = local_.Path() / "big.bin";
  local_.Write("big.bin", "");
  std::filesystem::resize_file(file, kSize);
  using Clock = std::chrono::steady_clock;
  std::vector<std::pair<Clock::time_point, std::uint64_t>> reports;
  auto watch = uploader_.fileProgress.Connect(
      [&](std::uint64_t received, std::uint64_t) { reports.emplace_back(Clock::now(), received); });
  const auto start = Clock::now();
  Upload(u"", {U16(file)});
  const auto halfway = start + (Clock::now() - start) / 2;
  ASSERT_EQ(kSize, std::filesystem::file_size(server.Root() / "big.bin"));
  std::uint64_t atHalfway = 0;
  for (const auto& [when, received] : reports) {
    if (when <= halfway) atHalfway = received;
  }
  EXPECT_GT(atHalfway, kSize * 3 / 10);
  EXPECT_LT(atHalfway, kSize * 7 / 10);
  watch.Disconnect();
}

TEST_F(FtpUploaderTest, RestartsTheWholeJobInActiveModeWhenPassiveIsRefused) {
  FtpServer server({"--no-passive"});
  Configure(server);
  Upload(u"", {U16(local_.Write("a/x.txt", "xx"))});
  EXPECT_EQ("xx", ReadFile(server.Root() / "a/x.txt"));
  EXPECT_EQ((std::vector<std::string>{"started 1 2", "file 1 2", "started 1 2", "file 1 2", "finished 1",
                                      "done"}),
            recorder_.events);
}

TEST_F(FtpUploaderTest, AFileTheServerRefusesEndsTheJobWithItsReply) {
  FtpServer server({"--read-only"});
  Configure(server);
  try {
    Upload(u"pub", {U16(local_.Write("x.txt", "x"))});
    FAIL() << "the upload succeeded";
  } catch (const netmanager::NetworkException& e) {
    EXPECT_EQ(u"550", e.ResponseText().substr(0, 3)) << e.what();
  }
  EXPECT_FALSE(std::filesystem::exists(server.Root() / "pub"));
}

TEST_F(FtpUploaderTest, ASourceFileRemovedBeforeItsTurnCannotBeOpened) {
  FtpServer server;
  Configure(server);
  libi18nlite::LoadTranslationFile(local_.Write(
      "texts.xml",
      "<language><messages><message id=\"IDS_FTP_UPLOADER_ERR_CAN_NOT_OPEN_SOURCE_FILE\">No {FILE}!"
      "</message></messages></language>"));
  const auto second = local_.Write("second.txt", "2");
  auto removal = uploader_.fileStarted.Connect([&](unsigned index, const std::u16string&, std::uint64_t) {
    if (index == 1) std::filesystem::remove(second);
  });
  try {
    Upload(u"", {U16(local_.Write("first.txt", "1")), U16(second)});
    FAIL() << "the upload succeeded";
  } catch (const cpsutils::error& e) {
    EXPECT_EQ(u"No second.txt!", e.message());
  }
  EXPECT_EQ("1", ReadFile(server.Root() / "first.txt"));
  removal.Disconnect();
}

TEST_F(FtpUploaderTest, AnEmptyListOnlyLogsIn) {
  FtpServer server;
  Configure(server);
  Upload(u"pub", {});
  EXPECT_EQ((std::vector<std::string>{"started 0 0", "done"}), recorder_.events);
  Configure(server, u"wrong");
  EXPECT_THROW(Upload(u"pub", {}), netmanager::NetworkException);
}

TEST_F(FtpUploaderTest, CancelStopsAfterTheCurrentChunk) {
  FtpServer server;
  Configure(server);
  // Sparse: 5 GiB that take no disk, so the total needs 64 bits.
  const auto big = local_.Path() / "big.bin";
  local_.Write("big.bin", "");
  std::filesystem::resize_file(big, 5ull << 30);
  auto cancel = uploader_.fileProgress.Connect([&](std::uint64_t sent, std::uint64_t) {
    if (sent > (1u << 20)) uploader_.Cancel();
  });
  Upload(u"", {U16(big), U16(local_.Write("after.txt", "a"))});
  EXPECT_EQ((std::vector<std::string>{"started 2 5368709121", "file 1 5368709120", "finished 1", "done"}),
            recorder_.events);
  EXPECT_LT(std::filesystem::file_size(server.Root() / "big.bin"), 1ull << 30);
  EXPECT_FALSE(std::filesystem::exists(server.Root() / "after.txt"));
  cancel.Disconnect();
}

// The server must hold every byte: the size it reports after each file is checked.
TEST_F(FtpUploaderTest, AFileTheServerDidNotKeepWhollyEndsTheJob) {
  const std::string content(100'000, 'k');
  struct Case {
    std::vector<std::string> options;
  } const cases[] = {{{"--truncate", "50000"}}, {{"--store-nothing"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[0]);
    FtpServer server(c.options);
    Configure(server);
    EXPECT_EQ(u"IDS_FTP_UPLOADER_ERR_INCOMPLETE_FILE", ErrorOf({U16(local_.Write("k.bin", content)),
                                                              U16(local_.Write("later.txt", "l"))}));
    EXPECT_FALSE(std::filesystem::exists(server.Root() / "pub/later.txt"));
    EXPECT_EQ(0u, uploader_.UnverifiedFiles());
  }
}

TEST_F(FtpUploaderTest, AServerWithoutSizeLeavesTheFilesUnverified) {
  FtpServer server({"--no-size"});
  Configure(server);
  Upload(u"pub", {U16(local_.Write("a.txt", "a")), U16(local_.Write("b.txt", "b"))});
  EXPECT_EQ("b", ReadFile(server.Root() / "pub/b.txt"));
  EXPECT_EQ(2u, uploader_.UnverifiedFiles());
}

// The file sent must be the file that was opened: one that shrinks or grows during its upload is
// neither version.
TEST_F(FtpUploaderTest, ALocalFileThatChangesDuringItsUploadEndsTheJob) {
  FtpServer server({"--throttle", "2000000"});
  Configure(server);
  for (const bool grow : {false, true}) {
    SCOPED_TRACE(grow);
    const auto path = local_.Write("changing.bin", std::string(4 << 20, 'c'));
    auto change = uploader_.fileProgress.Connect([&](std::uint64_t sent, std::uint64_t) {
      if (sent > 0 && std::filesystem::file_size(path) == 4u << 20)
        std::filesystem::resize_file(path, grow ? 5u << 20 : 1u << 20);
    });
    EXPECT_EQ(u"IDS_FTP_UPLOADER_ERR_SOURCE_FILE_CHANGED", ErrorOf({U16(path)}));
  }
}

// A read that fails is not the end of the file. The kernel refuses to read this process's memory
// at address 0, and the file's size, 0, would otherwise match what was sent and what the server has.
TEST_F(FtpUploaderTest, AFileThatCannotBeReadEndsTheJob) {
  FtpServer server;
  Configure(server);
  std::filesystem::create_symlink("/proc/self/mem", local_.Path() / "unreadable.bin");
  EXPECT_EQ(u"IDS_FTP_UPLOADER_ERR_READ_SOURCE_FILE", ErrorOf({U16(local_.Path() / "unreadable.bin")}));
}

// Nothing is sent when the job's files cannot all go where they belong; the error names the files
// and where they would go.
TEST_F(FtpUploaderTest, FilesWithUnusableRemotePathsStopTheJobBeforeItConnects) {
  libi18nlite::LoadTranslationFile(local_.Write(
      "texts.xml",
      "<language><messages>"
      "<message id=\"IDS_FTP_UPLOADER_ERR_SAME_REMOTE_PATH\">same: {FILE}, {OTHER_FILE} as {REMOTE_PATH}</message>"
      "<message id=\"IDS_FTP_UPLOADER_ERR_OUTSIDE_REMOTE_FOLDER\">outside: {FILE} as {REMOTE_PATH}</message>"
      "<message id=\"IDS_FTP_UPLOADER_ERR_UNSENDABLE_NAME\">unsendable: {FILE}</message>"
      "</messages></language>"));
  const ScratchFolder site;
  const std::u16string base = U16(site.Path() / "data");
  const auto upper = U16(site.Write("data/Site/a.txt", "upper"));
  const auto lower = U16(site.Write("data/site/a.txt", "lower"));
  const auto first = U16(site.Write("data/x/a.txt", "1"));
  const auto second = U16(site.Write("data/y/../x/a.txt", "2"));
  const auto climbing = base + u"/www/../../../../etc/hostname";
  const auto elsewhere = U16(site.Write("elsewhere.txt", "e"));
  const auto lineBreak = U16(site.Write("data/a\r\nDELE x", "n"));
  const auto tab = U16(site.Write("data/a\tb.txt", "t"));
  struct Case {
    const char* what;
    std::vector<std::u16string> files;
    std::u16string base, error;
    bool secure = false;
  } const cases[] = {
      {"two files, one remote path", {first, second}, base, u"same: " + first + u", " + second + u" as pub/x/a.txt"},
      {"climbing out with ..", {U16(site.Write("data/www/ok.txt", "o")), climbing}, base + u"/www",
       u"outside: " + climbing + u" as pub/../../../../etc/hostname"},
      {"outside the base directory", {elsewhere}, base, u"outside: " + elsewhere + u" as pub/../elsewhere.txt"},
      {"a line break in a name", {lineBreak}, base, u"unsendable: " + lineBreak},
      // libcurl takes no control character in a URL
      {"a tab in a name over FTPS", {tab}, base, u"unsendable: " + tab, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uploader_.Configure(u"anna", u"secret", ClosedPortForTests(), c.secure);
    try {
      uploader_.Upload(u"127.0.0.1", u"pub", c.base, c.files);
      ADD_FAILURE() << "the upload ran";
    } catch (const cpsutils::error& e) {
      EXPECT_EQ(c.error, e.message());
    }
  }
  // Two POSIX folders that differ only in case are two folders.
  FtpServer server;
  Configure(server);
  uploader_.Upload(u"127.0.0.1", u"pub", base, {upper, lower});
  EXPECT_EQ("upper", ReadFile(server.Root() / "pub/Site/a.txt"));
  EXPECT_EQ("lower", ReadFile(server.Root() / "pub/site/a.txt"));
}

TEST_F(FtpUploaderTest, ALineBreakInTheLoginIsRefusedBeforeItIsSent) {
  for (const bool secure : {false, true}) {
    for (const auto& [user, password] : {std::pair<std::u16string, std::u16string>{u"anna\r\nMKD injected", u"secret"},
                                         {u"anna", u"secret\nMKD injected"}}) {
      SCOPED_TRACE(secure);
      uploader_.Configure(user, password, ClosedPortForTests(), secure);
      try {
        uploader_.Upload(u"127.0.0.1", u"", U16(local_.Path()), {});
        ADD_FAILURE() << "logged in";
      } catch (const cpsutils::error& e) {
        EXPECT_EQ(u"IDS_FTP_UPLOADER_ERR_LINE_BREAK_IN_LOGIN", e.message());
      }
    }
  }
}

// Opening a FIFO for reading waits for a writer: it must be refused, not opened.
TEST_F(FtpUploaderTest, AFifoIsRefusedWithoutWaitingForAWriter) {
  const auto fifo = local_.Path() / "pipe";
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  uploader_.Configure(u"anna", u"secret", ClosedPortForTests(), false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(u"IDS_FTP_UPLOADER_ERR_CAN_NOT_OPEN_SOURCE_FILE", ErrorOf({U16(fifo)}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(FtpUploaderTest, AFinalReplyOtherThanSuccessEndsTheJob) {
  FtpServer server({"--final-reply", "451 Disk error."});
  Configure(server);
  try {
    Upload(u"", {U16(local_.Write("x.txt", "x")), U16(local_.Write("y.txt", "y"))});
    FAIL() << "the upload succeeded";
  } catch (const netmanager::NetworkException& e) {
    EXPECT_EQ(u"451 Disk error.", e.ResponseText());
  }
  EXPECT_EQ(u"x.txt", FileName(uploader_.CurrentFile()));
  EXPECT_FALSE(std::filesystem::exists(server.Root() / "y.txt"));
}

// A server behind NAT names an address the client cannot reach; the data goes to the control peer.
TEST_F(FtpUploaderTest, APassiveDataConnectionGoesToTheControlPeer) {
  FtpServer server({"--pasv-address", "10.255.255.1"});
  Configure(server);
  Upload(u"", {U16(local_.Write("n.txt", "nat"))});
  EXPECT_EQ("nat", ReadFile(server.Root() / "n.txt"));
  // No second, active run: one that failed to connect to the named address would end the same way.
  EXPECT_EQ((std::vector<std::string>{"started 1 3", "file 1 3", "finished 1", "done"}), recorder_.events);
}

// Cancel ends the wait on a server that holds the job, at once and without an error.
TEST_F(FtpUploaderTest, CancelEndsAnyWaitWithinASecond) {
  for (const auto& [hostile, secure] : {std::pair{"silent", false}, {"drip", false}, {"silent", true}, {"drip", true}}) {
    SCOPED_TRACE(std::string(hostile) + (secure ? " FTPS" : " FTP"));
    FtpServer server({"--hostile", hostile});
    uploader_.Configure(u"anna", u"secret", static_cast<std::uint16_t>(server.Port()), secure);
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      uploader_.Cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_NO_THROW(Upload(u"", {U16(local_.Write("c.txt", "c"))}));
    canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  }
}

}  // namespace
}  // namespace ftppush
