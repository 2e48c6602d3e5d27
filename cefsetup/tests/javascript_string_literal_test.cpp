#include "cefsetup/rpc/javascript_string_literal.h"

#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cefsetup::rpc {
namespace {

TEST(JavascriptStringLiteralTest, EscapesByTable) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The input with a null byte needs its explicit length, or it would end after "a". For U+1F600,
  // subtracting 0x10000 leaves 0xF600: the upper ten bits give D83D and the lower ten DE00.
  const Case cases[] = {
      {"", R"("")"},
      {"plain text 123 ~", R"("plain text 123 ~")"},
      {"it's a/b", R"("it\'s a\/b")"},
      {"\b\t\n\r\"\\", R"("\b\t\n\r\"\\")"},
      {"\f\x7F\x01", R"("\u000C\u007F\u0001")"},
      {std::string_view("a\0b", 3), R"("a\u0000b")"},
      {"\xC3\xA9\xE2\x82\xAC", R"("\u00E9\u20AC")"},                 // é €
      {"\xF0\x9F\x98\x80", R"("\uD83D\uDE00")"},                     // U+1F600 as a surrogate pair
      {"\xF4\x8F\xBF\xBF", R"("\uDBFF\uDFFF")"},                     // U+10FFFF
      {"\xED\xA0\x80", R"("\uFFFD")"},                               // an encoded surrogate
      {"\xF4\x90\x80\x80", R"("\uFFFD")"},                           // beyond U+10FFFF
      {"\x80x", R"("\uFFFDx")"},                                     // a stray continuation byte
      {"\xE2\x41", R"("\uFFFDA")"},                                  // a sequence cut short by a character
      {"</script>", R"("<\/script>")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(JavascriptStringLiteral(c.in), c.out);
  }
}

TEST(JavascriptStringLiteralTest, InputEndingInsideASequenceIsRefused) {
  // Each input lacks just the last byte of its sequence. The "ab" in front shows that valid text
  // before it is not returned either.
  for (const std::string_view in : {"\xC3", "ab\xE2\x82", "\xF0\x9F\x98"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(in)));
    EXPECT_THAT([&] { JavascriptStringLiteral(in); },
                testing::ThrowsMessage<std::out_of_range>(testing::StrEq("UTF-8 encoded string truncated")));
  }
}

}  // namespace
}  // namespace cefsetup::rpc
