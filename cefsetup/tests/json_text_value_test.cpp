/*
 * Checks the conversion between JSON text and CEF values in both directions, refusals included.
 * Parsing is judged by the type each item gets, writing by the exact compact text that comes out.
 * Input with no counterpart on the other side must end in std::invalid_argument, with one fixed
 * message for parsing and another for serializing.
 */
#include "cefsetup/rpc/json_text_value.h"

#include <limits>
#include <stdexcept>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cefsetup::rpc {
namespace {

TEST(JsonTextValueTest, TextBecomesTypedValues) {
  const CefRefPtr<CefValue> value = JsonTextToCefValue(u"[1, 2.5, \"\u00e9\", true, null, {\"k\": [4294967297]}]");
  ASSERT_EQ(value->GetType(), VTYPE_LIST);
  const CefRefPtr<CefListValue> list = value->GetList();
  ASSERT_EQ(list->GetSize(), 6u);
  EXPECT_EQ(list->GetType(0), VTYPE_INT);
  EXPECT_EQ(list->GetInt(0), 1);
  EXPECT_EQ(list->GetType(1), VTYPE_DOUBLE);
  EXPECT_EQ(list->GetString(2), CefString(u"\u00e9"));
  EXPECT_TRUE(list->GetBool(3));
  EXPECT_EQ(list->GetType(4), VTYPE_NULL);
  // 4294967297 is 2^32 + 1, too large for a 32-bit int, so it is read as a double, which holds it
  // exactly.
  EXPECT_EQ(list->GetDictionary(5)->GetList("k")->GetDouble(0), 4294967297.0);
}

TEST(JsonTextValueTest, MalformedTextIsRefused) {
  // In order: no value at all, an unclosed list, a trailing comma, single quotes, a leading zero,
  // a word that is not a JSON literal, and a second value after a complete one.
  for (const std::u16string_view text : {u"", u"[1,", u"[1,]", u"{'a': 1}", u"01", u"NaN", u"[1] 2"}) {
    SCOPED_TRACE(testing::PrintToString(std::u16string(text)));
    EXPECT_THAT([&] { JsonTextToCefValue(text); },
                testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("Failed to deserialize CEF value")));
  }
}

TEST(JsonTextValueTest, ValuesBecomeCompactText) {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, -3);
  list->SetDouble(1, 0.5);
  list->SetString(2, u"a\"b");
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetBool("b", false);
  // Set after "b" but expected before it: keys are written in sorted order, not in the order they
  // were added.
  dict->SetNull("a");
  list->SetDictionary(3, dict);
  EXPECT_EQ(CefListToJsonText(list), u"[-3,0.5,\"a\\\"b\",{\"a\":null,\"b\":false}]");

  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetString(u"x");
  EXPECT_EQ(CefValueToJsonText(value), u"\"x\"");
}

CefRefPtr<CefValue> DoubleValue(double d) {
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetDouble(d);
  return value;
}

CefRefPtr<CefValue> ListHoldingBinary() {
  CefRefPtr<CefListValue> list = CefListValue::Create();
  const char byte = 1;
  // The binary sits one level down, so the refusal has to come from the walk through the list's
  // items, not from a check of the outer value alone.
  list->SetBinary(0, CefBinaryValue::Create(&byte, 1));
  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetList(list);
  return value;
}

TEST(JsonTextValueTest, ValuesWithoutJsonFormAreRefused) {
  const CefRefPtr<CefValue> cases[] = {DoubleValue(std::numeric_limits<double>::quiet_NaN()),
                                       DoubleValue(-std::numeric_limits<double>::infinity()), ListHoldingBinary()};
  for (const auto& value : cases) {
    EXPECT_THAT([&] { CefValueToJsonText(value); },
                testing::ThrowsMessage<std::invalid_argument>(testing::StrEq("Failed to serialize CEF value")));
  }
}

}  // namespace
}  // namespace cefsetup::rpc
