#include "cefsetup/rpc/unpaired_surrogates.h"

#include <gtest/gtest.h>

namespace cefsetup::rpc {
namespace {

TEST(UnpairedSurrogatesTest, OnlyWellFormedPairsSurvive) {
  struct Case {
    std::u16string in;
    std::u16string out;
  };
  const Case cases[] = {
      {u"", u""},
      {u"plain \u00e9\u20ac", u"plain \u00e9\u20ac"},
      {u"\U0001F600", u"\U0001F600"},
      {u"a\xD83D", u"a\xFFFD"},                 // high surrogate at the end
      {u"\xD83D" u"b", u"\xFFFD" u"b"},         // high surrogate before a non-surrogate
      {u"\xD83D\xD83D\xDE00", u"\xFFFD\U0001F600"},  // the second high one pairs
      {u"\xDE00\xD83D", u"\xFFFD\xFFFD"},       // low before high: no pair
      {u"x\xDE00y", u"x\xFFFDy"},
      {u"\xFFFE\xFFFF\xFFFD\xFFFC", u"\xFFFD\xFFFD\xFFFD\xFFFC"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(FilterUnpairedSurrogates(c.in), c.out);
  }
}

}  // namespace
}  // namespace cefsetup::rpc
