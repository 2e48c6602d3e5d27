/*
 * Checks GUID formatting and parsing against one sample value. Parsing takes either letter case,
 * with or without braces, from wide and narrow text, while formatting gives one fixed form.
 */
#include "platform/guid.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

// Being constexpr, this also requires MakeGuid to work at compile time.
constexpr GUID kSample = MakeGuid("{6B29FC40-CA47-1067-B31D-00DD010662DA}");

TEST(GuidTest, RegistryFormIsBracedUpperCase) {
  EXPECT_EQ(u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", GuidToRegistryString(kSample));
  EXPECT_EQ(u"{00000000-0000-0000-0000-000000000000}", GuidToRegistryString(GUID_NULL));
}

TEST(GuidTest, Parsing) {
  struct Case {
    std::u16string_view text;
    bool ok;
  };
  // The rejected texts lack the closing brace, lack the first dash while still being 36 characters
  // long, contain the non-hex digit G, or are empty.
  const Case cases[] = {
      {u"{6B29FC40-CA47-1067-B31D-00DD010662DA}", true},
      {u"6b29fc40-ca47-1067-b31d-00dd010662da", true},
      {u"{6B29FC40-CA47-1067-B31D-00DD010662DA", false},
      {u"6B29FC40CA47-1067-B31D-00DD010662DA0", false},
      {u"{6B29FC40-CA47-1067-B31D-00DD010662DG}", false},
      {u"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    const auto parsed = ParseGuid(c.text);
    // ASSERT leaves the test on a mismatch, so an empty result is not dereferenced below.
    ASSERT_EQ(c.ok, parsed.has_value());
    if (c.ok) {
      EXPECT_EQ(kSample, *parsed);
    }
  }
  EXPECT_EQ(kSample, ParseGuid(std::string_view("6B29FC40-CA47-1067-B31D-00DD010662DA")));
}

}  // namespace
}  // namespace platform
