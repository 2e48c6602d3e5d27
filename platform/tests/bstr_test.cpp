/*
 * Checks the string allocation functions on null, empty, embedded-NUL and unsourced input. Length
 * comes from the stored count and not from a search for a terminator.
 */
#include "platform/bstr.h"

#include <gtest/gtest.h>

TEST(BstrTest, NullIsKeptApartFromEmpty) {
  EXPECT_EQ(nullptr, SysAllocString(nullptr));
  EXPECT_EQ(0u, SysStringLen(nullptr));
  EXPECT_EQ(0u, SysStringByteLen(nullptr));
  SysFreeString(nullptr);

  BSTR empty = SysAllocString(u"");
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ(0u, SysStringLen(empty));
  EXPECT_EQ(u'\0', empty[0]);
  SysFreeString(empty);
}

TEST(BstrTest, LengthsCountEmbeddedNuls) {
  const char16_t text[] = u"ab\0cd";
  BSTR s = SysAllocStringLen(text, 5);
  ASSERT_NE(nullptr, s);
  EXPECT_EQ(5u, SysStringLen(s));
  // Five code units of two bytes each; stopping at the embedded NUL would give 4.
  EXPECT_EQ(10u, SysStringByteLen(s));
  EXPECT_EQ(std::u16string_view(text, 5), platform::BstrView(s));
  // The terminator lies just past the counted units.
  EXPECT_EQ(u'\0', s[5]);
  SysFreeString(s);
}

TEST(BstrTest, NullSourceGivesZeroFilledString) {
  platform::UniqueBstr s(SysAllocStringLen(nullptr, 3));
  ASSERT_TRUE(s);
  EXPECT_EQ(std::u16string_view(u"\0\0\0", 3), platform::BstrView(s.get()));
}
