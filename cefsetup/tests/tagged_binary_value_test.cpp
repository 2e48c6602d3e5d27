/*
 * Pins down the byte layout that MakeUIntBinaryValue and MakeDateBinaryValue write: ten 32-bit
 * words, with the kind first, the payload's size in bytes second and the payload after them. The
 * first test compares raw bytes, since a writer and reader that changed together would still pass
 * a round trip. The second sends values through both, and the third feeds hand-built words to the
 * readers to fix which headers and lengths they accept.
 */
#include "cefsetup/rpc/tagged_binary_value.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace cefsetup::rpc {
namespace {

CefTime LeapDayAfternoon() {
  CefTime t;
  t.year = 2024;
  t.month = 2;
  // Counted from Sunday as 0, so 4 is Thursday, the weekday of 29 February 2024. The eight field
  // values all differ, so two swapped fields change the bytes.
  t.day_of_week = 4;
  t.day_of_month = 29;
  t.hour = 13;
  t.minute = 45;
  t.second = 30;
  t.millisecond = 250;
  return t;
}

std::vector<std::uint8_t> BytesOf(const CefRefPtr<CefBinaryValue>& binary) {
  std::vector<std::uint8_t> bytes(binary->GetSize());
  binary->GetData(bytes.data(), bytes.size(), 0);
  return bytes;
}

// The page script's tests decode the same 40 bytes (Base64 "AgAAACAAAADoBwAA...+gAAAA==").
TEST(TaggedBinaryValueTest, DateLayoutIsTheOneThePageScriptReads) {
  const std::array<std::int32_t, 10> expected = {2, 32, 2024, 2, 4, 29, 13, 45, 30, 250};
  const auto bytes = BytesOf(MakeDateBinaryValue(LeapDayAfternoon()));
  // Must stop the test on a mismatch: the memcmp below reads bytes.size() bytes from an array of
  // only 40.
  ASSERT_EQ(bytes.size(), 40u);
  EXPECT_EQ(std::memcmp(bytes.data(), expected.data(), bytes.size()), 0);

  const auto uint = BytesOf(MakeUIntBinaryValue(4000000000u));
  // 4000000000 exceeds the int32 maximum; the cast keeps its bits as -294967296, so the bytes
  // still match.
  const std::array<std::int32_t, 3> header = {1, 4, static_cast<std::int32_t>(4000000000u)};
  ASSERT_EQ(uint.size(), 40u);
  EXPECT_EQ(std::memcmp(uint.data(), header.data(), sizeof header), 0);
  EXPECT_TRUE(std::all_of(uint.begin() + sizeof header, uint.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(TaggedBinaryValueTest, MadeValuesReadBack) {
  // 0 must come back as a present value, not as nullopt, and 0xFFFFFFFF must keep its top bit.
  for (const std::uint32_t value : {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(value);
    const auto binary = MakeUIntBinaryValue(value);
    EXPECT_TRUE(IsTaggedBinaryValue(binary));
    EXPECT_EQ(GetUIntFromBinaryValue(binary), value);
    EXPECT_EQ(GetDateFromBinaryValue(binary), std::nullopt);
  }
  const CefTime made = LeapDayAfternoon();
  const auto date = GetDateFromBinaryValue(MakeDateBinaryValue(made));
  ASSERT_TRUE(date);
  EXPECT_EQ(std::memcmp(&*date, &made, sizeof made), 0);
  EXPECT_EQ(GetUIntFromBinaryValue(MakeDateBinaryValue(LeapDayAfternoon())), std::nullopt);
}

TEST(TaggedBinaryValueTest, OnlyAKnownHeaderOverFortyBytesIsTagged) {
  struct Case {
    const char* what;
    std::vector<std::int32_t> words;  // the binary value's content
    std::optional<std::uint32_t> uint;
    bool date;
  };
  const Case cases[] = {
      {"unsigned", {1, 4, 7, 0, 0, 0, 0, 0, 0, 0}, 7u, false},
      {"unsigned, payload beyond its size ignored", {1, 4, 7, -1, -1, -1, -1, -1, -1, -1}, 7u, false},
      {"longer than 40 bytes", {1, 4, 7, 0, 0, 0, 0, 0, 0, 0, 99, 99}, 7u, false},
      {"date", {2, 32, 2024, 2, 4, 29, 13, 45, 30, 250}, std::nullopt, true},
      {"kind 1 with the date size", {1, 32, 7, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, false},
      {"kind 2 with the unsigned size", {2, 4, 7, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, false},
      {"unknown kind", {3, 4, 7, 0, 0, 0, 0, 0, 0, 0}, std::nullopt, false},
      {"36 bytes", {1, 4, 7, 0, 0, 0, 0, 0, 0}, std::nullopt, false},
      {"empty", {}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto binary = CefBinaryValue::Create(c.words.data(), c.words.size() * sizeof(std::int32_t));
    // Tagged exactly when one of the two readers yields a value.
    EXPECT_EQ(IsTaggedBinaryValue(binary), c.uint.has_value() || c.date);
    EXPECT_EQ(GetUIntFromBinaryValue(binary), c.uint);
    EXPECT_EQ(GetDateFromBinaryValue(binary).has_value(), c.date);
  }
  EXPECT_FALSE(IsTaggedBinaryValue(nullptr));
}

}  // namespace
}  // namespace cefsetup::rpc
