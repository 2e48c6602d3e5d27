#include "platform/integer_parsing.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(IntegerParsingTest, Rules) {
  struct Case {
    std::u16string_view text;
    std::int32_t value;
  };
  const Case cases[] = {
      {u"42", 42},
      {u"  -17", -17},
      {u"+8", 8},
      {u"12abc", 12},
      {u"abc", 0},
      {u"", 0},
      {u"0x1F", 0x1F},
      {u"0X1f", 0x1F},
      {u"0x", 0},          // too short for the prefix: base 10 reads the 0
      {u"#1F", 0x1F},
      {u"#F", 15},         // "#" with 2 characters is hex
      {u"#", 0},
      {u"0x4B1D7A2C", 0x4B1D7A2C},
      {u"0xFFFFFFFF", 2147483647},  // clamped like a 32-bit strtol
      {u"99999999999", 2147483647},
      {u"-99999999999", -2147483647 - 1},
      {u"0x-10", -16},
      {u"7\u00e98", 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    EXPECT_EQ(c.value, ParseInteger(c.text));
  }
}

}  // namespace
}  // namespace platform
