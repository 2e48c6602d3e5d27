/*
 * Checks that EnsureUtf8 returns valid UTF-8 unchanged and otherwise converts the entire input
 * from Windows-1252.
 */
#include "brimlowutils/error/ensure_utf8.h"

#include <gtest/gtest.h>

namespace brimlowutils {
namespace {

TEST(EnsureUtf8Test, KeepsUtf8AndConvertsWindows1252) {
  struct Case {
    std::string in;
    std::string expected;
  };
  // One bad byte decides for the whole string: in the last case the trailing \xe9 makes the valid
  // pair \xc3\xa9 convert byte by byte into \xc3\x83\xc2\xa9.
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"keeps \xef\xbf\xbd as it is", "keeps \xef\xbf\xbd as it is"},
      {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
      {"caf\xe9", "caf\xc3\xa9"},
      {"\x80 and \x93quoted\x94", "\xe2\x82\xac and \xe2\x80\x9cquoted\xe2\x80\x9d"},
      {"half \xc3", "half \xc3\x83"},                              // a cut sequence
      {"\xc3\xa9 mixed \xe9", "\xc3\x83\xc2\xa9 mixed \xc3\xa9"},  // not UTF-8 as a whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(c.expected, EnsureUtf8(c.in.data(), c.in.size()));
  }
}

}  // namespace
}  // namespace brimlowutils
