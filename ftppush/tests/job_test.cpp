/*
 * Checks how the tokens of a command line become a job, and where the default translation file is
 * looked for. The first token picks the mode, and the mode decides how many arguments are required
 * and what each position means. Text arguments arrive as hex digits, which Hex produces here,
 * while the mode and the window of a connection test are plain numbers. Tokens that make no usable
 * job give an empty optional instead of a partly filled one.
 */
#include "ftppush/job.h"

#include <fstream>

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"
#include "platform/text_conversion.h"

namespace ftppush {
namespace {

using Tokens = std::vector<std::u16string>;

// What a host puts on the command line for a text.
std::u16string Hex(std::u16string_view text) {
  static const char16_t digits[] = u"0123456789ABCDEF";
  std::u16string hex;
  // Highest digit first and always four per unit, so 'a' becomes "0061". The leading zeros matter
  // because the decoder cuts the text into groups of four.
  for (const char16_t c : text)
    for (int shift = 12; shift >= 0; shift -= 4) hex.push_back(digits[(c >> shift) & 0xF]);
  return hex;
}

// The file need not exist, since the tests only compare the path that ends up in the job.
const std::filesystem::path kDefault = "/opt/brimlow/res/lng/uploader.xml";

// Besides the mode, uploads and connection tests need at least four arguments and mail needs five.
// A single argument that is not hex rejects the whole job, even in an optional position such as
// the user name.
TEST(ReadJobTest, NothingToDo) {
  const struct {
    const char* name;
    Tokens tokens;
  } cases[] = {
      {"no token", {}},
      {"unknown mode", {u"7", Hex(u"a"), Hex(u"b"), Hex(u"c"), Hex(u"d"), Hex(u"e")}},
      {"negative mode", {u"-1", Hex(u"a"), Hex(u"b"), Hex(u"c"), Hex(u"d")}},
      {"upload, 3 arguments", {u"0", Hex(u"/l"), Hex(u"h"), Hex(u"r")}},
      {"test, 3 arguments", {u"3", u"0", Hex(u"h"), Hex(u"21")}},
      {"mail, 4 arguments", {u"1", Hex(u"/f"), Hex(u"n"), Hex(u"s"), Hex(u"t")}},
      {"upload, not hex", {u"2", Hex(u"/l"), u"host", Hex(u"r"), Hex(u"21")}},
      {"test, not hex", {u"4", u"0", Hex(u"h"), Hex(u"21"), Hex(u"u"), u"pass word"}},
      {"extra argument not hex", {u"0", Hex(u"/l"), Hex(u"h"), Hex(u"r"), Hex(u"21"), u"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(ReadJob(c.tokens, kDefault).has_value());
  }
}

// The mode is read leniently: "0x", "0X" and "#" prefixes are accepted, and text after the digits
// is ignored, so "2abc" is 2.
TEST(ReadJobTest, ModeTokens) {
  const struct {
    std::u16string token;
    Mode mode;
    bool secure;
  } cases[] = {
      {u"0", Mode::kUploadFtp, false},
      {u"2", Mode::kUploadFtps, true},
      {u"0x2", Mode::kUploadFtps, true},
      {u"0X2", Mode::kUploadFtps, true},
      {u"#2", Mode::kUploadFtps, true},
      {u"02", Mode::kUploadFtps, true},
      {u"2abc", Mode::kUploadFtps, true},
      {u"", Mode::kUploadFtp, false},  // a quoted empty mode reads as 0
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.token));
    // Four arguments are the least an upload accepts, so only the mode token differs between the
    // cases.
    const auto job = ReadJob({c.token, Hex(u"/l"), Hex(u"h"), Hex(u"r"), Hex(u"21")}, kDefault);
    ASSERT_TRUE(job.has_value());
    EXPECT_EQ(c.mode, job->mode);
    EXPECT_EQ(c.secure, job->settings.secure);
  }
}

// The order is list, host, remote directory, port, user, password, base directory, translation
// file; those after the port may be left out.
TEST(ReadJobTest, UploadArguments) {
  // Seven tokens: the base directory comes from the list's directory, the texts from the default.
  auto job = ReadJob({u"0", Hex(u"/jobs/7/list.bin"), Hex(u"ftp.example.com"), Hex(u"pub/site"),
                      Hex(u"2121"), Hex(u"anna"), Hex(u"s3cr\u00e9t")},
                     kDefault);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(u"/jobs/7/list.bin", job->fileListPath);
  EXPECT_EQ(u"ftp.example.com", job->settings.host);
  EXPECT_EQ(u"pub/site", job->settings.remoteDirectory);
  EXPECT_EQ(2121, job->settings.port);
  EXPECT_EQ(u"anna", job->settings.user);
  EXPECT_EQ(u"s3cr\u00e9t", job->settings.password);
  EXPECT_EQ(u"/jobs/7", job->settings.localBaseDirectory);
  EXPECT_TRUE(job->settings.files.empty());          // the list is read when the job runs
  EXPECT_EQ(kDefault, job->translationFile);

  // The port is decoded from hex to text first and then read as a number, so the text "0x15" gives
  // 1 * 16 + 5 = 21.
  job = ReadJob({u"2", Hex(u"/jobs/7/list.bin"), Hex(u"h"), Hex(u"r"), Hex(u"0x15")}, kDefault);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(21, job->settings.port);
  EXPECT_EQ(u"", job->settings.user);

  // An explicit base directory wins over the one derived from the list's path, which for "/l"
  // would be empty.
  job = ReadJob({u"0", Hex(u"/l"), Hex(u"h"), Hex(u"r"), Hex(u"21"), Hex(u"u"), Hex(u"p"),
                 Hex(u"/home/anna/site"), Hex(u"/opt/lng/de.xml")},
                kDefault);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(u"/home/anna/site", job->settings.localBaseDirectory);
  EXPECT_EQ(std::filesystem::path("/opt/lng/de.xml"), job->translationFile);
}

// The order here is window, host, port, user, password, translation file. There is no list or
// remote directory in this mode, so both stay empty.
TEST(ReadJobTest, TestArguments) {
  auto job = ReadJob({u"4", u"41943047", Hex(u"ftp.example.com"), Hex(u"990"), Hex(u"anna"),
                      Hex(u"pw"), Hex(u"/opt/lng/de.xml")},
                     kDefault);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(Mode::kTestFtps, job->mode);
  EXPECT_EQ(41943047u, job->ownerWindow);
  EXPECT_EQ(u"ftp.example.com", job->settings.host);
  EXPECT_EQ(990, job->settings.port);
  EXPECT_EQ(u"anna", job->settings.user);
  EXPECT_EQ(u"pw", job->settings.password);
  EXPECT_TRUE(job->settings.secure);
  EXPECT_EQ(std::filesystem::path("/opt/lng/de.xml"), job->translationFile);
  EXPECT_EQ(u"", job->settings.remoteDirectory);
  EXPECT_EQ(u"", job->fileListPath);

  // The password is left out, which is allowed and leaves it empty.
  job = ReadJob({u"3", u"#1A", Hex(u"h"), Hex(u"21"), Hex(u"u")}, kDefault);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(Mode::kTestFtp, job->mode);
  EXPECT_EQ(0x1Au, job->ownerWindow);  // the handle is read like the mode, not hex-decoded
  EXPECT_EQ(u"", job->settings.password);
  EXPECT_FALSE(job->settings.secure);
  EXPECT_EQ(kDefault, job->translationFile);
}

// The arguments after the mode are decoded and kept in their order.
TEST(ReadJobTest, MailArguments) {
  const Tokens decoded = {u"/tmp/a.pdf", u"a.pdf", u"Subject", u"Text", u"anna@example.com"};
  Tokens tokens = {u"1"};
  for (const auto& d : decoded) tokens.push_back(Hex(d));
  auto job = ReadJob(tokens, kDefault);
  ASSERT_TRUE(job.has_value());
  EXPECT_EQ(Mode::kMail, job->mode);
  EXPECT_EQ(decoded, job->mailArguments);
  EXPECT_EQ(kDefault, job->translationFile);

  tokens.push_back(Hex(u"Anna"));
  tokens.push_back(Hex(u"/opt/lng/de.xml"));
  job = ReadJob(tokens, kDefault);
  ASSERT_TRUE(job.has_value());
  // The seventh argument has two uses: it stays in the mail arguments and also names the
  // translation file.
  EXPECT_EQ(7u, job->mailArguments.size());
  EXPECT_EQ(std::filesystem::path("/opt/lng/de.xml"), job->translationFile);
}

// The files are created from the lowest priority to the highest, so each new one has to win over
// those already there. The order of preference is the program's directory, its "lng" subdirectory,
// then "res/lng" beside the program's directory.
TEST(DefaultTranslationFileTest, SearchOrder) {
  const platform::testing::TempDir temp("ftppush");
  const std::filesystem::path& root = temp.path();
  const auto bin = root / "bin";
  std::filesystem::create_directories(bin / "lng");
  std::filesystem::create_directories(root / "res" / "lng");

  // With no candidate present the result is still a path, so a returned path does not prove that
  // the file exists.
  EXPECT_EQ(bin / "uploader.xml", DefaultTranslationFile(bin));  // none exists
  std::ofstream(root / "res" / "lng" / "uploader.xml").put('x');
  EXPECT_EQ(root / "res" / "lng" / "uploader.xml", DefaultTranslationFile(bin));
  std::ofstream(bin / "lng" / "uploader.xml").put('x');
  EXPECT_EQ(bin / "lng" / "uploader.xml", DefaultTranslationFile(bin));
  std::ofstream(bin / "uploader.xml").put('x');
  EXPECT_EQ(bin / "uploader.xml", DefaultTranslationFile(bin));
}

}  // namespace
}  // namespace ftppush
