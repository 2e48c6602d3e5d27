// The progress dialog's bars and counter, off screen.
#include "ftppush/upload/progress_dialog.h"

#include <QLabel>
#include <QProgressBar>
#include <gtest/gtest.h>

#include "ftppush/upload/tests/ftp_server.h"
#include "libi18nlite/translation.h"

namespace ftppush {
namespace {

// Sizes built from this, such as 6 and 10 GiB, exceed 32 bits, so a count narrowed on its way to
// the bars would show up as a wrong value.
constexpr std::uint64_t kGiB = 1ull << 30;

class ProgressDialogTest : public ::testing::Test {
 protected:
  void LoadTexts(const std::string& messages) {
    libi18nlite::LoadTranslationFile(
        folder_.Write("texts.xml", "<language><messages>" + messages + "</messages></language>"));
  }
  // The child is looked up by type and object name and dereferenced unchecked, so a renamed or
  // missing control crashes the test instead of failing an expectation.
  int Bar(const char* id) { return dialog_.findChild<QProgressBar*>(id)->value(); }
  std::string Text(const char* id) { return dialog_.findChild<QLabel*>(id)->text().toStdString(); }

  testing::ScratchFolder folder_;
  CSettings settings_;
  // Declared last because it is built with a pointer to settings_, which must therefore be
  // constructed before it and outlive it.
  CProgresDlg dialog_{&settings_};
};

TEST_F(ProgressDialogTest, BarsFollowSixtyFourBitByteCounts) {
  LoadTexts(R"(<message id="IDS_FTP_UPLOADER_OF">of</message><message id="IDS_FTP_UPLOADER_FILES">files</message>)");
  dialog_.OnUploadStarted(10, 10 * kGiB);
  EXPECT_EQ("0 of 10 files", Text("266"));
  dialog_.OnFileStarted(1, u"/home/anna/iso/big.iso", 6 * kGiB);
  EXPECT_EQ("big.iso", Text("265"));
  dialog_.OnFileProgress(3 * kGiB, 6 * kGiB);
  EXPECT_EQ(500, Bar("219"));
  // Bars count in thousandths. The file stands at 3 of 6 GiB, giving 500, while the job stands at
  // 3 of 10 GiB, giving 300.
  EXPECT_EQ(300, Bar("284"));
  dialog_.OnFileProgress(6 * kGiB, 6 * kGiB);
  dialog_.OnFileFinished(1);
  EXPECT_EQ("1 of 10 files", Text("266"));
  // The size is the largest 32-bit value, and the path uses backslashes, so the label must cut the
  // name at either kind of separator.
  dialog_.OnFileStarted(2, u"C:\\data\\small.bin", 4 * kGiB - 1);
  EXPECT_EQ("small.bin", Text("265"));
  EXPECT_EQ(0, Bar("219"));
  dialog_.OnFileProgress(kGiB, 4 * kGiB - 1);
  EXPECT_EQ(250, Bar("219"));  // 1073741824000 / 4294967295, truncated
  // The finished 6 GiB stay counted: 6 + 1 of 10 GiB gives 700.
  EXPECT_EQ(700, Bar("284"));
}

TEST_F(ProgressDialogTest, EmptyFilesAndJobsDivideByOne) {
  LoadTexts("");
  dialog_.OnUploadStarted(5, 0);
  // With no messages loaded, the counter shows the message ids themselves.
  EXPECT_EQ("0 IDS_FTP_UPLOADER_OF 5 IDS_FTP_UPLOADER_FILES", Text("266"));
  dialog_.OnFileStarted(1, u"empty.txt", 0);
  // Zero of zero bytes must leave both bars at 0 rather than divide by zero.
  dialog_.OnFileProgress(0, 0);
  EXPECT_EQ(0, Bar("219"));
  EXPECT_EQ(0, Bar("284"));
  dialog_.OnFileFinished(1);
  EXPECT_EQ("1 IDS_FTP_UPLOADER_OF 5 IDS_FTP_UPLOADER_FILES", Text("266"));
}

TEST(ProgressDialogLayoutTest, HasTheControlsOfTheDialogTemplate) {
  CSettings settings;
  CProgresDlg dialog(&settings);
  EXPECT_EQ("Uploading Files to FTP server", dialog.windowTitle().toStdString());
  for (const char* id : {"265", "219", "266", "284", "2"}) {
    SCOPED_TRACE(id);
    const QWidget* control = dialog.findChild<QWidget*>(id);
    ASSERT_NE(nullptr, control);
    EXPECT_TRUE(dialog.rect().contains(control->geometry()));
  }
  // The bar spans 241 of the dialog's 251 units across.
  EXPECT_NEAR(241.0 / 251.0, double(dialog.findChild<QWidget*>("219")->width()) / dialog.width(), 0.02);
}

}  // namespace
}  // namespace ftppush
