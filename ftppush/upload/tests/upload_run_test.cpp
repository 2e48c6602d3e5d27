// Whole jobs through the progress dialog and the connection test against real servers, off screen:
// which message boxes a user sees and how each run ends.
#include <chrono>

#include <QApplication>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "ftppush/upload/modes.h"
#include "ftppush/upload/progress_dialog.h"
#include "ftppush/upload/tests/ftp_server.h"
#include "libi18nlite/translation.h"
#include "platform/text_conversion.h"

namespace ftppush {
namespace {

using testing::FtpServer;
using testing::ReadFile;
using testing::ScratchFolder;

// What a message box showed, copied out so that tests can check it after the box has closed.
// overDialog tells whether its parent was the progress dialog.
struct Box {
  std::string text, caption;
  QMessageBox::Icon icon;
  bool overDialog;
};

// Records and closes every message box that opens while it lives.
class BoxCloser {
 public:
  // The test is blocked inside RunUpload or RunConnectionTest while a box is open, so the box has
  // to be closed from a timer that fires in the event loop running there. An instance must
  // therefore exist before the run starts.
  BoxCloser() {
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      // During an upload the active modal widget can be the progress dialog itself; the cast then
      // gives null and the tick does nothing.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      boxes.push_back({box->text().toStdString(), box->windowTitle().toStdString(), box->icon(),
                       dynamic_cast<CProgresDlg*>(box->parentWidget()) != nullptr});
      box->accept();
    });
    timer_.start(10);
  }
  std::vector<Box> boxes;

 private:
  // Declared after boxes, so it is destroyed first and its callback cannot run once the vector is
  // gone.
  QTimer timer_;
};

class UploadRunTest : public ::testing::Test {
 protected:
  // Loads short texts of the tests' own, so expectations don't depend on the shipped wording.
  // Inside the raw string, \n is a backslash and a letter; the expected box texts have a real line
  // break there.
  void SetUp() override {
    libi18nlite::LoadTranslationFile(local_.Write(
        "texts.xml",
        R"(<language><messages>
             <message id="IDS_FTP_UPLOADER_SUCCESS">All sent.</message>
             <message id="IDC_FTP_TEST_SUCCEEDED">It works.</message>
             <message id="IDC_FTP_TEST_SUCCEEDED_TITLE">Test passed</message>
             <message id="IDC_FTP_TEST_FAILED">No luck:\n{ERROR_DESC}</message>
             <message id="IDC_FTP_TEST_FAILED_CAPTION">Test failed</message>
             <message id="IDS_FTP_UPLOADER_SUCCESS_UNVERIFIED">All sent, not checked.</message>
             <message id="IDS_FTP_UPLOADER_ERR_IN_FILE">While sending {FILE}:</message>
           </messages></language>)"));
  }
  // Points the job at the server. Files land under "up" by their path relative to the scratch
  // folder, so a/b/c.txt becomes up/a/b/c.txt. The files list is left as it was.
  void Use(const FtpServer& server, const std::u16string& password = u"secret") {
    settings_.host = u"127.0.0.1";
    settings_.port = static_cast<std::uint16_t>(server.Port());
    settings_.user = u"anna";
    settings_.password = password;
    settings_.remoteDirectory = u"up";
    settings_.localBaseDirectory = platform::Utf8ToUtf16(local_.Path().string());
  }
  // Writes the file and appends it to the job; the order of calls is the order in the job's list.
  void AddFile(const std::string& relative, const std::string& bytes) {
    settings_.files.push_back(platform::Utf8ToUtf16(local_.Write(relative, bytes).string()));
  }

  ScratchFolder local_;
  CSettings settings_;
};

TEST_F(UploadRunTest, ASuccessfulUploadEndsWithOneAfterTheSuccessBox) {
  FtpServer server;
  Use(server);
  AddFile("a/b/c.txt", "abc");
  AddFile("d.txt", "d");
  BoxCloser closer;
  // RunUpload returns 1 when the job completes; the tests below get 2 both for an error and for a
  // cancelled job.
  EXPECT_EQ(1, RunUpload(settings_));
  EXPECT_EQ("abc", ReadFile(server.Root() / "up/a/b/c.txt"));
  EXPECT_EQ("d", ReadFile(server.Root() / "up/d.txt"));
  ASSERT_EQ(1u, closer.boxes.size());
  EXPECT_EQ("All sent.", closer.boxes[0].text);
  EXPECT_EQ("", closer.boxes[0].caption);
  EXPECT_EQ(QMessageBox::NoIcon, closer.boxes[0].icon);
  EXPECT_TRUE(closer.boxes[0].overDialog);
}

TEST_F(UploadRunTest, ARefusedFileShowsTheServerReplyOverTheDialogAndEndsWithTwo) {
  FtpServer server({"--read-only"});
  Use(server);
  AddFile("x.txt", "x");
  BoxCloser closer;
  EXPECT_EQ(2, RunUpload(settings_));
  ASSERT_EQ(1u, closer.boxes.size());  // no success box after the error
  // The first 24 characters are the 20 of "While sending x.txt:", the line break and the reply
  // code 550, so the server's wording after the code is not compared.
  EXPECT_EQ("While sending x.txt:\n550", closer.boxes[0].text.substr(0, 24));
  EXPECT_EQ("The server reported an error.", closer.boxes[0].caption);
  EXPECT_EQ(QMessageBox::Critical, closer.boxes[0].icon);
  EXPECT_TRUE(closer.boxes[0].overDialog);
}

// A server that cannot report sizes gets the files, but the job does not claim it kept them whole.
TEST_F(UploadRunTest, FilesTheServerCannotConfirmGetTheirOwnSuccessText) {
  FtpServer server({"--no-size"});
  Use(server);
  AddFile("a.txt", "a");
  BoxCloser closer;
  // An unverified upload still counts as success; only the text of the box differs.
  EXPECT_EQ(1, RunUpload(settings_));
  ASSERT_EQ(1u, closer.boxes.size());
  EXPECT_EQ("All sent, not checked.", closer.boxes[0].text);
}

// The reply the server sent before it cut the data connection, and the file it was about.
TEST_F(UploadRunTest, AnErrorNamesTheFileAndTheServersReason) {
  // The one byte of small.txt stays below the 100000 limit and the 32 MiB of big.bin pass it, so
  // the error has to name the second file, not the first.
  FtpServer server({"--refuse-after", "100000", "--refuse-reply", "552 Quota exceeded."});
  Use(server);
  AddFile("small.txt", "s");
  AddFile("big.bin", std::string(32 << 20, 'b'));
  BoxCloser closer;
  EXPECT_EQ(2, RunUpload(settings_));
  ASSERT_EQ(1u, closer.boxes.size());
  EXPECT_EQ("While sending big.bin:\n552 Quota exceeded.", closer.boxes[0].text);
  EXPECT_EQ("The server reported an error.", closer.boxes[0].caption);
}

// Cancel while the server holds the job: the dialog ends within a second and nothing is shown.
TEST_F(UploadRunTest, CancelDuringAWaitEndsAtOnceShowingNothing) {
  for (const char* hostile : {"silent", "drip"}) {
    SCOPED_TRACE(hostile);
    FtpServer server({"--hostile", hostile});
    Use(server);
    // settings_ lives through both rounds and Use() keeps the list, so without this the second
    // round would hold x.txt twice.
    settings_.files.clear();
    AddFile("x.txt", "x");
    BoxCloser closer;
    std::chrono::steady_clock::time_point pressed;
    // Fires inside RunUpload's event loop, half a second after being armed. The time is taken at
    // the click, so the one-second limit below covers only the reaction to Cancel, not the wait
    // before it. The dialog must already be the active modal widget by then, as the cast is not
    // checked.
    QTimer::singleShot(500, [&] {
      pressed = std::chrono::steady_clock::now();
      dynamic_cast<CProgresDlg*>(QApplication::activeModalWidget())->findChild<QPushButton*>("2")->click();
    });
    EXPECT_EQ(2, RunUpload(settings_));
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, std::chrono::seconds(1));
    EXPECT_TRUE(closer.boxes.empty());
  }
}

TEST_F(UploadRunTest, CancelPressedTwiceEndsQuietlyWithTwo) {
  FtpServer server({"--throttle", "4000000"});
  Use(server);
  AddFile("slow.bin", "");
  // Extends the empty file to 256 MiB without building the content in memory. Together with the
  // throttle, this keeps the transfer running long enough to be cancelled midway.
  std::filesystem::resize_file(local_.Path() / "slow.bin", 256u << 20);
  AddFile("never.txt", "n");
  BoxCloser closer;
  int presses = 0;
  QTimer presser;
  QObject::connect(&presser, &QTimer::timeout, [&] {
    auto* dialog = dynamic_cast<CProgresDlg*>(QApplication::activeModalWidget());
    // Waits until the file's bar has moved, so that the cancel hits a running transfer. In
    // thousandths of 256 MiB, the bar leaves 0 after about 268 KB. The check on presses stops
    // later ticks from clicking again.
    if (!dialog || dialog->findChild<QProgressBar*>("219")->value() == 0 || presses == 2) return;
    // Both clicks happen within one timer tick, so the second arrives before control returns to
    // the event loop and the dialog can close.
    for (; presses < 2; ++presses) {
      dialog->findChild<QPushButton*>("2")->click();
      EXPECT_TRUE(dialog->isVisible());  // stays until the engine has stopped
    }
  });
  presser.start(20);
  EXPECT_EQ(2, RunUpload(settings_));
  // Proves that the clicks took place; a job that failed by itself would also return 2.
  EXPECT_EQ(2, presses);
  EXPECT_TRUE(closer.boxes.empty());
  // file_size throws if the file is missing, so this also requires that the transfer had begun on
  // the server.
  EXPECT_LT(std::filesystem::file_size(server.Root() / "up/slow.bin"), 256u << 20);
  EXPECT_FALSE(std::filesystem::exists(server.Root() / "up/never.txt"));
}

TEST_F(UploadRunTest, ConnectionTestShowsItsResultTexts) {
  FtpServer server;
  struct Case {
    const char* password;
    std::string text, caption;
    QMessageBox::Icon icon;
  } const cases[] = {
      {"secret", "It works.", "Test passed", QMessageBox::NoIcon},
      {"wrong", "No luck:\nThe server reported an error.\n530 Authentication failed.", "Test failed",
       QMessageBox::Critical},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    CSettings settings;
    settings.host = u"127.0.0.1";
    settings.port = static_cast<std::uint16_t>(server.Port());
    settings.user = u"anna";
    settings.password = platform::Utf8ToUtf16(c.password);
    // A new closer for each case, so boxes[0] belongs to this run.
    BoxCloser closer;
    RunConnectionTest(settings, 0);
    ASSERT_EQ(1u, closer.boxes.size());
    EXPECT_EQ(c.text, closer.boxes[0].text);
    EXPECT_EQ(c.caption, closer.boxes[0].caption);
    EXPECT_EQ(c.icon, closer.boxes[0].icon);
  }
}

}  // namespace
}  // namespace ftppush
