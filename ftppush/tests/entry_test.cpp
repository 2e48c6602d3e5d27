#include "ftppush/entry.h"

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "ftppush/tests/message_box_closer.h"
#include "libi18nlite/translation.h"
#include "platform/testing/temp_dir.h"
#include "platform/text_conversion.h"

namespace ftppush {
namespace {

class RunJobTest : public testing::Test {
 protected:
  void SetUp() override {
    // The unnamed stream is destroyed at the end of the statement, so the file is flushed and
    // closed before a job reads it.
    std::ofstream(dir_ / "uploader.xml")
        << "<language><messages><message id=\"IDS_FTP_UPLOADER_OF\">von</message></messages></language>";
    // Two records: "/a/x.txt" and "/a/b/y.txt".
    std::ofstream list(dir_ / "list.bin", std::ios::binary);
    for (const std::u16string path : {u"/a/x.txt", u"/a/b/y.txt"}) {
      // The count is in UTF-16 units without the closing NUL, low byte first. These paths have 8
      // and 10 units, so one byte is enough; a path of more than 255 units would need the upper
      // bytes too.
      const char count[4] = {static_cast<char>(path.size()), 0, 0, 0};
      list.write(count, 4);
      // Each unit is written as its low byte and a zero, which holds only for characters up to
      // U+00FF.
      for (const char16_t c : path + u'\0') list.put(static_cast<char>(c)).put(0);
    }
  }
  CJob Job(Mode mode) {
    CJob job;
    job.mode = mode;
    job.translationFile = dir_ / "uploader.xml";
    return job;
  }

  // Must stay declared before dir_, which refers into it: members are initialised in order of
  // declaration.
  platform::testing::TempDir temp_{"ftppush"};
  const std::filesystem::path& dir_ = temp_.path();
};

TEST_F(RunJobTest, UploadReadsTheListAfterLoadingTheTexts) {
  CJob job = Job(Mode::kUploadFtps);
  job.fileListPath = (dir_ / "list.bin").u16string();
  job.settings.secure = true;
  CModeHandlers handlers;
  std::vector<std::u16string> files;
  std::u16string of;
  // The translation is looked up inside the handler, which shows that the texts are already loaded
  // when the upload starts.
  handlers.upload = [&](CSettings& settings) {
    files = settings.files;
    of = libi18nlite::Translate(u"IDS_FTP_UPLOADER_OF");
    EXPECT_TRUE(settings.secure);
    return 2;
  };
  MessageBoxCloser boxes;
  EXPECT_EQ(2, RunJob(job, handlers));
  EXPECT_EQ((std::vector<std::u16string>{u"/a/x.txt", u"/a/b/y.txt"}), files);
  EXPECT_EQ(u"von", of);
  EXPECT_TRUE(boxes.texts.empty());
}

// A list that does not exist counts as no files, not as an error: the handler still runs and its
// result becomes the exit code.
TEST_F(RunJobTest, MissingListGivesAnEmptyJob) {
  CJob job = Job(Mode::kUploadFtp);
  job.fileListPath = (dir_ / "missing.bin").u16string();
  CModeHandlers handlers;
  bool ran = false;
  handlers.upload = [&](CSettings& settings) {
    ran = true;
    EXPECT_TRUE(settings.files.empty());
    return 1;
  };
  EXPECT_EQ(1, RunJob(job, handlers));
  EXPECT_TRUE(ran);
}

// A list cut off inside a record would upload other files than the host chose.
TEST_F(RunJobTest, ADamagedListShowsAnErrorAndUploadsNothing) {
  // The placeholder in the translated text lets the last check prove two things: the loaded
  // translation is used, and the path of the list is put into it.
  std::ofstream(dir_ / "translated.xml")
      << "<language><messages><message id=\"IDS_FTP_UPLOADER_ERR_FILE_LIST\">Damaged: {FILE}</message>"
         "</messages></language>";
  // The last record is 4 + 2 * 10 + 2 = 26 bytes. Losing 4 removes the NUL and the final letter,
  // so the count says 10 units where only 9 are left.
  std::filesystem::resize_file(dir_ / "list.bin", std::filesystem::file_size(dir_ / "list.bin") - 4);
  CJob job = Job(Mode::kUploadFtp);
  job.translationFile = dir_ / "translated.xml";
  job.fileListPath = (dir_ / "list.bin").u16string();
  CModeHandlers handlers;
  bool ran = false;
  handlers.upload = [&](CSettings&) {
    ran = true;
    return 1;
  };
  MessageBoxCloser boxes;
  // The handler would return 1, so a 2 can only come from RunJob itself.
  EXPECT_EQ(2, RunJob(job, handlers));
  EXPECT_FALSE(ran);
  EXPECT_EQ(std::vector<std::string>{"Damaged: " + (dir_ / "list.bin").string()}, boxes.texts);
}

// These two handlers return nothing, so the exit code 0 is RunJob's own and says nothing about how
// the test or the mail went.
TEST_F(RunJobTest, TestAndMailGetTheirArguments) {
  CModeHandlers handlers;
  std::uint32_t owner = 0;
  std::vector<std::u16string> mail;
  handlers.connectionTest = [&](CSettings&, std::uint32_t window) { owner = window; };
  handlers.mail = [&](const std::vector<std::u16string>& arguments) { mail = arguments; };

  CJob test = Job(Mode::kTestFtp);
  test.ownerWindow = 77;
  EXPECT_EQ(0, RunJob(test, handlers));
  EXPECT_EQ(77u, owner);

  CJob send = Job(Mode::kMail);
  send.mailArguments = {u"/f", u"f", u"s", u"t", u"a@b"};
  EXPECT_EQ(0, RunJob(send, handlers));
  EXPECT_EQ(send.mailArguments, mail);
}

// The XML is well formed but holds no messages, so loading fails before the handler is reached.
// The exit code is still 0 for a connection test, which leaves the box as the only sign of the
// failure; it must name both the file and the reason.
TEST_F(RunJobTest, UnloadableTextsShowAnErrorAndRunNothing) {
  std::ofstream(dir_ / "broken.xml") << "<language/>";
  CJob job = Job(Mode::kTestFtps);
  job.translationFile = dir_ / "broken.xml";
  CModeHandlers handlers;
  bool ran = false;
  handlers.connectionTest = [&](CSettings&, std::uint32_t) { ran = true; };
  MessageBoxCloser boxes;
  EXPECT_EQ(0, RunJob(job, handlers));
  EXPECT_FALSE(ran);
  ASSERT_EQ(1u, boxes.texts.size());
  EXPECT_NE(std::string::npos, boxes.texts[0].find((dir_ / "broken.xml").string()));
  EXPECT_NE(std::string::npos, boxes.texts[0].find("No xml node found"));
}

TEST_F(RunJobTest, MissingModesSaySoInsteadOfSucceeding) {
  const struct {
    Mode mode;
    int exitCode;
    const char* text;
  } cases[] = {
      {Mode::kUploadFtp, -1, "cannot upload files"},
      {Mode::kUploadFtps, -1, "cannot upload files"},
      {Mode::kTestFtp, 0, "cannot test connections"},
      {Mode::kMail, 0, "cannot send files by e-mail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CJob job = Job(c.mode);
    MessageBoxCloser boxes;
    // With no handler set, upload modes give -1 and the others 0. A parent process on Linux sees
    // the -1 as 255.
    EXPECT_EQ(c.exitCode, RunJob(job, CModeHandlers{}));
    ASSERT_EQ(1u, boxes.texts.size());
    EXPECT_NE(std::string::npos, boxes.texts[0].find(c.text));
  }
}

}  // namespace
}  // namespace ftppush
