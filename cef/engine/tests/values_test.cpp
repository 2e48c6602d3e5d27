/*
 * Pins down how the engine's value containers, strings and JSON functions behave at their edges.
 * The container tests build values by hand and check copying, mismatched types, growth and
 * equality. The JSON tests parse text into the same value types, check limits and refusals, and
 * write values back to text. Each test makes its own values, so their order does not matter.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "cef/engine/cef_values.h"

namespace {

TEST(CefValuesTest, ContainersCopyOnSetAndShareOnGet) {
  CefRefPtr<CefListValue> inner = CefListValue::Create();
  inner->SetInt(0, 1);
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetList("l", inner);
  inner->SetInt(0, 2);  // the dictionary holds its own copy
  EXPECT_EQ(dict->GetList("l")->GetInt(0), 1);
  dict->GetList("l")->SetInt(0, 3);  // a nested getter reaches the stored list
  EXPECT_EQ(dict->GetList("l")->GetInt(0), 3);
}

TEST(CefValuesTest, TypedGettersAnswerZeroValuesForOtherTypes) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetString(0, "x");
  list->SetInt(1, 7);
  // A mismatch answers 0, false or null and does not fail, so code that must tell a stored 0 from
  // a wrong type has to ask GetType.
  EXPECT_EQ(list->GetInt(0), 0);
  EXPECT_FALSE(list->GetBool(0));
  EXPECT_EQ(list->GetDouble(1), 7.0);  // an int reads as a double
  EXPECT_EQ(list->GetList(1), nullptr);
  EXPECT_EQ(list->GetType(5), VTYPE_INVALID);
  EXPECT_EQ(list->GetValue(5), nullptr);
}

TEST(CefValuesTest, SettingPastTheEndGrowsWithNulls) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  // Writing index 2 of an empty list gives three entries: null, null, true.
  list->SetBool(2, true);
  ASSERT_EQ(list->GetSize(), 3u);
  EXPECT_EQ(list->GetType(0), VTYPE_NULL);
  EXPECT_EQ(list->GetType(2), VTYPE_BOOL);
  // Removal closes the gap, so the size drops from 3 to 2; an index past the end answers false and
  // changes nothing.
  EXPECT_TRUE(list->Remove(0));
  EXPECT_FALSE(list->Remove(5));
  EXPECT_EQ(list->GetSize(), 2u);
}

TEST(CefValuesTest, EqualityIsDeepAndCopiesAreIndependent) {
  CefRefPtr<CefDictionaryValue> a = CefDictionaryValue::Create();
  a->SetString("s", u"\u00e9");
  const unsigned char bytes[] = {0, 1, 2};
  a->SetBinary("b", CefBinaryValue::Create(bytes, sizeof bytes));
  CefRefPtr<CefDictionaryValue> b = a->Copy();
  EXPECT_TRUE(a->IsEqual(b));
  b->SetInt("n", 1);
  EXPECT_FALSE(a->IsEqual(b));
  EXPECT_FALSE(a->HasKey("n"));
  unsigned char out[4] = {9, 9, 9, 9};
  // Offset 1 into 3 stored bytes leaves 2 to copy, although out has room for 4. It ends as {1, 2,
  // 9, 9}: the rest is not cleared.
  EXPECT_EQ(a->GetBinary("b")->GetData(out, sizeof out, 1), 2u);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 9);
}

TEST(CefValuesTest, DictionaryKeysComeInKeyOrder) {
  CefRefPtr<CefDictionaryValue> d = CefDictionaryValue::Create();
  // Inserted as b, a and listed as a, b, so insertion order is not kept.
  d->SetNull("b");
  d->SetNull("a");
  CefDictionaryValue::KeyList keys;
  d->GetKeys(keys);
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], CefString("a"));
  EXPECT_EQ(keys[1], CefString("b"));
}

TEST(CefStringTest, ConvertsBetweenUtf8AndUtf16) {
  // One, two and four UTF-8 bytes become one, one and two UTF-16 units: 7 bytes turn into 4 units,
  // the last two a surrogate pair.
  const CefString s("a\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(s.ToString16(), u"a\u00e9\U0001F600");
  EXPECT_EQ(s.ToString(), "a\xC3\xA9\xF0\x9F\x98\x80");
  // Bad input is replaced by U+FFFD, EF BF BD in UTF-8, and the character after it survives. The
  // next check does the same in the other direction.
  EXPECT_EQ(CefString(std::u16string(u"\xD800x")).ToString(), "\xEF\xBF\xBDx");  // unpaired surrogate
  EXPECT_EQ(CefString("\xFFz").ToString16(), u"\uFFFDz");
}

// The type counts only where ok is true; refused rows carry VTYPE_INVALID as filler.
struct ParseCase {
  const char* json;
  bool ok;
  cef_value_type_t type;
};

TEST(CefJsonTest, ParsesStrictly) {
  // 2147483647 is the largest 32-bit int, so one more becomes a double, as does one below the
  // smallest.
  const ParseCase cases[] = {
      {"null", true, VTYPE_NULL},
      {"true", true, VTYPE_BOOL},
      {"2147483647", true, VTYPE_INT},
      {"2147483648", true, VTYPE_DOUBLE},
      {"-2147483649", true, VTYPE_DOUBLE},
      {"1.5", true, VTYPE_DOUBLE},
      {"\"x\"", true, VTYPE_STRING},
      {"[1,{\"a\":[]}]", true, VTYPE_LIST},
      {"{\"a\":1}", true, VTYPE_DICTIONARY},
      {"[1,]", false, VTYPE_INVALID},
      {"{'a':1}", false, VTYPE_INVALID},
      {"[1] // c", false, VTYPE_INVALID},
      {"NaN", false, VTYPE_INVALID},
      {"", false, VTYPE_INVALID},
      {"[1] 2", false, VTYPE_INVALID},
      {"01", false, VTYPE_INVALID},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    CefRefPtr<CefValue> v = CefParseJSON(c.json, JSON_PARSER_RFC);
    // A mismatch ends the whole test, so later rows do not run; the trace above names the row.
    ASSERT_EQ(v != nullptr, c.ok);
    if (v) {
      EXPECT_EQ(v->GetType(), c.type);
    }
  }
}

TEST(CefJsonTest, TrailingCommasOnlyWhenAsked) {
  // The comma before the bracket inside the string must stay, while the one after the string is
  // dropped, leaving two elements.
  CefRefPtr<CefValue> v = CefParseJSON("[1, \"a,]\",]", JSON_PARSER_ALLOW_TRAILING_COMMAS);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->GetList()->GetSize(), 2u);
  EXPECT_EQ(v->GetList()->GetString(1), CefString("a,]"));
}

TEST(CefJsonTest, RejectsNestingBeyondTheLimit) {
  // 200 levels are the most the parser takes; the 201st makes it answer null.
  const std::string ok = std::string(200, '[') + std::string(200, ']');
  const std::string deep = std::string(201, '[') + std::string(201, ']');
  EXPECT_NE(CefParseJSON(ok, JSON_PARSER_RFC), nullptr);
  EXPECT_EQ(CefParseJSON(deep, JSON_PARSER_RFC), nullptr);
}

TEST(CefJsonTest, WriteKeepsTypesThroughARoundTrip) {
  const char* text = "{\"a\":[1,2.0,\"\\u00e9\\n\",true,null],\"b\":{}}";
  CefRefPtr<CefValue> v = CefParseJSON(text, JSON_PARSER_RFC);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetDictionary()->GetList("a")->GetType(1), VTYPE_DOUBLE);
  const CefString written = CefWriteJSON(v, JSON_WRITER_DEFAULT);
  EXPECT_EQ(written.ToString(), "{\"a\":[1,2.0,\"\xC3\xA9\\n\",true,null],\"b\":{}}");
  EXPECT_TRUE(CefParseJSON(written, JSON_PARSER_RFC)->IsEqual(v));
}

TEST(CefJsonTest, WriteFailsForValuesWithoutJsonForm) {
  CefRefPtr<CefValue> nan = CefValue::Create();
  nan->SetDouble(std::numeric_limits<double>::quiet_NaN());
  // JSON has no NaN. A failed write shows as an empty string.
  EXPECT_TRUE(CefWriteJSON(nan, JSON_WRITER_DEFAULT).empty());

  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, 1);
  list->SetBinary(1, CefBinaryValue::Create("x", 1));
  CefRefPtr<CefValue> v = CefValue::Create();
  v->SetList(list);
  // One binary element fails the whole write; with the omit option it is left out and the 1
  // remains.
  EXPECT_TRUE(CefWriteJSON(v, JSON_WRITER_DEFAULT).empty());
  EXPECT_EQ(CefWriteJSON(v, JSON_WRITER_OMIT_BINARY_VALUES).ToString(), "[1]");
  EXPECT_TRUE(CefWriteJSON(nullptr, JSON_WRITER_DEFAULT).empty());
}

}  // namespace
