/*
 * Checks the UTF-8, UTF-16 and Windows-1252 conversions against literal strings, both ways where
 * the text survives the round trip and one way where a replacement loses information.
 */
#include "platform/text_conversion.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TextConversionTest, Utf8RoundTripIsExact) {
  // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
  // and 'e' is one.
  const std::string utf8 = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80";
  const std::u16string utf16 = Utf8ToUtf16(utf8);
  EXPECT_EQ(u"Grüße € \U0001F600", utf16);
  EXPECT_EQ(utf8, Utf16ToUtf8(utf16));
}

TEST(TextConversionTest, Utf8DecodingRules) {
  struct Case {
    std::string_view in;
    std::u16string_view out;
  };
  const Case cases[] = {
      {"\xEF\xBB\xBFok", u"ok"},                   // one leading BOM dropped
      {"\xEF\xBB\xBF\xEF\xBB\xBFok", u"\uFEFFok"},  // only one
      {"a\xFFz", u"a\uFFFDz"},                     // invalid byte replaced
      {"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    EXPECT_EQ(c.out, Utf8ToUtf16(c.in));
  }
}

TEST(TextConversionTest, LoneSurrogateBecomesReplacement) {
  EXPECT_EQ("a\xEF\xBF\xBD" "b", Utf16ToUtf8(std::u16string{u'a', char16_t(0xD800), u'b'}));
}

TEST(TextConversionTest, Windows1252) {
  const std::string ansi = "caf\xE9 \x80 \x93quoted\x94 \x81";
  // Byte 0x81 is undefined in the code page and maps to U+0081, so it survives the return trip
  // too.
  const std::u16string wide = AnsiToUtf16(ansi);
  EXPECT_EQ(u"café € “quoted” \u0081", wide);
  EXPECT_EQ(ansi, Utf16ToAnsi(wide));
  EXPECT_EQ("?", Utf16ToAnsi(u"\u4E2D"));
}

}  // namespace
}  // namespace platform
