#include "ftppush/command_line.h"

#include <gtest/gtest.h>

#include "platform/text_conversion.h"

namespace ftppush {
namespace {

using Tokens = std::vector<std::u16string>;

TEST(SplitCommandLineTest, QuotingRules) {
  struct Case {
    std::u16string_view line;
    Tokens tokens;
  };
  const Case cases[] = {
      {u"", {}},
      {u"   \t ", {}},
      {u"2 0041 0042", {u"2", u"0041", u"0042"}},
      {u"  a\t\tb\r\nc\x01" u"d ", {u"a", u"b", u"c", u"d"}},  // every code up to 0x20 separates
      {u"a \"\" b", {u"a", u"", u"b"}},                         // a quoted empty token is kept
      {u"\"\"", {u""}},
      {u"\"two words\" x", {u"two words", u"x"}},
      {u"\"ab\"cd", {u"ab", u"cd"}},        // the closing quote ends the token
      {u"ab\"cd", {u"ab cd"}},              // a quote inside a token is a space, no quoting
      {u"ab\"cd\" e", {u"ab cd ", u"e"}},
      {u"a \"unterminated", {u"a"}},        // never closed: dropped
      {u"a \"", {u"a"}},
      {u"\u00e9\u4e3c x", {u"\u00e9\u4e3c", u"x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.line));
    EXPECT_EQ(c.tokens, SplitCommandLine(c.line));
  }
}

TEST(SplitCommandLineTest, RebuiltLineGivesTheArgumentsBack) {
  const char* argv[] = {"/bin/ftppush", "3", "", "0041", "has space", "tab\there", "\xC3\xA9"};
  EXPECT_EQ(u"3 \"\" 0041 \"has space\" \"tab\there\" \u00e9",
            CommandLineFromArguments(std::size(argv), argv));
  EXPECT_EQ((Tokens{u"3", u"", u"0041", u"has space", u"tab\there", u"\u00e9"}),
            SplitCommandLine(CommandLineFromArguments(std::size(argv), argv)));
  EXPECT_EQ(u"", CommandLineFromArguments(1, argv));
}

TEST(DecodeHexArgumentTest, Groups) {
  struct Case {
    std::u16string_view text;
    std::optional<std::u16string> value;
  };
  const Case cases[] = {
      {u"", u""},
      {u"004", u""},                       // fewer than 4 digits
      {u"0041", u"A"},
      {u"004142", u"\u0041\u0042"},          // the rest is the last unit
      {u"00410042", u"AB"},
      {u"004100421", u"AB\u0001"},
      {u"00e9d83dde00", u"\u00e9\U0001F600"},  // lower case; a surrogate pair stays two units
      {u"0000", std::u16string(1, u'\0')},
      {u"00G1", std::nullopt},             // not hex: the argument is unusable
      {u"zz", std::nullopt},
      {u"0x41", std::nullopt},
      {u" 0041", std::nullopt},
      {u"-041", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.text));
    EXPECT_EQ(c.value, DecodeHexArgument(c.text));
  }
}

TEST(DirectoryPartTest, Paths) {
  struct Case {
    std::u16string_view path, directory;
  };
  const Case cases[] = {
      {u"", u""},
      {u"list.bin", u""},
      {u"/tmp/job/list.bin", u"/tmp/job"},
      {u"/list.bin", u""},
      {u"C:\\Out\\list.bin", u"C:\\Out"},
      {u"C:/Out\\sub/list.bin", u"C:/Out\\sub"},
      {u"\\\\server\\share\\list.bin", u"\\\\server\\share"},
      {u"\\\\server", u""},        // network path, last separator at index 1
      {u"//server", u""},
      {u"//server/list.bin", u"//server"},
      {u"\\/server", u"\\"},       // mixed separators are no network path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(c.path));
    EXPECT_EQ(c.directory, DirectoryPart(c.path));
  }
}

}  // namespace
}  // namespace ftppush
