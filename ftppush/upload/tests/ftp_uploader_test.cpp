#include "ftppush/upload/ftp_uploader.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "ftppush/netmanager/network_exception.h"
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
  // The chunk doubles from 512 bytes on a fast link; the empty file reports no progress.
  ASSERT_GE(recorder_.progress.size(), 5u);
  EXPECT_EQ((std::vector<std::uint64_t>{9, 1024, 3072, 7168, 15360}),
            std::vector<std::uint64_t>(recorder_.progress.begin(), recorder_.progress.begin() + 5));
  EXPECT_EQ(300'000u, recorder_.progress.back());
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
  libi18nlite::LoadTranslationFile(local_.Write("none.xml", "<language><messages/></language>"));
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

}  // namespace
}  // namespace ftppush
