/*
 * Checks the conversions between CEF values and JSON documents in both directions. On the way to
 * JSON, integers and doubles stay distinct; on the way to CEF, which starts from ordered_json,
 * numbers become doubles. Binary values turn into null in the first direction but raise a type
 * error in the second.
 */
#include "cefsetup/rpc/json_document_value.h"

#include <gtest/gtest.h>

#include "cefsetup/rpc/tagged_binary_value.h"

namespace cefsetup::rpc {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

TEST(JsonDocumentValueTest, CefValuesBecomeMapShapedDocuments) {
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetInt("int", -5);
  dict->SetDouble("double", 2.5);
  dict->SetString("string", u"\u00e9");
  dict->SetBool("bool", true);
  dict->SetNull("null");
  // The fields of CefTime run year, month, day of week, day of month, so this is Thursday, 29
  // February 2024. The date is carried as a tagged binary value and becomes null just like the
  // plain bytes below.
  dict->SetBinary("date", MakeDateBinaryValue(CefTime{2024, 2, 4, 29, 0, 0, 0, 0}));
  const char byte = 1;
  dict->SetBinary("bytes", CefBinaryValue::Create(&byte, 1));
  CefRefPtr<CefListValue> list = CefListValue::Create();
  list->SetInt(0, 2147483647);
  list->SetList(1, CefListValue::Create());
  dict->SetList("list", list);

  const json::object_t object = CefDictionaryToJson(dict);
  const json expected = json::parse(R"({"int": -5, "double": 2.5, "string": "\u00e9", "bool": true, "null": null,
                                        "date": null, "bytes": null, "list": [2147483647, []]})");
  EXPECT_EQ(json(object), expected);
  // The library compares an integer and a double by value, so the equality above would not notice
  // a changed number kind.
  EXPECT_TRUE(object.at("int").is_number_integer());
  EXPECT_TRUE(object.at("double").is_number_float());

  CefRefPtr<CefValue> value = CefValue::Create();
  value->SetList(list);
  EXPECT_EQ(CefValueToJson(value), expected["list"]);
}

TEST(JsonDocumentValueTest, EveryDocumentNumberBecomesADoubleOfItsValue) {
  struct Case {
    const char* text;
    double value;
  };
  // 4294967297 is 2^32 + 1 and would turn into 1 if cut to 32 bits. -9007199254740993 lies halfway
  // between two doubles, and the tie goes to the even one, which ends in 992.
  const Case cases[] = {
      {"0", 0.0},
      {"-1", -1.0},
      {"2147483647", 2147483647.0},
      {"3000000000", 3000000000.0},
      {"4294967297", 4294967297.0},
      {"-9007199254740993", -9007199254740992.0},  // beyond 2^53: the nearest double
      {"18446744073709551615", 18446744073709551615.0},
      {"2.5", 2.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const CefRefPtr<CefValue> value = JsonToCefValue(ordered_json::parse(c.text));
    ASSERT_EQ(value->GetType(), VTYPE_DOUBLE);
    EXPECT_EQ(value->GetDouble(), c.value);
  }
}

TEST(JsonDocumentValueTest, PairShapedDocumentsBecomeCefValues) {
  const ordered_json document = ordered_json::parse(R"({"s": "\u00e9", "b": false, "n": null, "l": [1, [true]], "o": {}})");
  // get_ref lends the object without copying it, so the document has to outlive the call.
  const CefRefPtr<CefDictionaryValue> dict = JsonToCefDictionary(document.get_ref<const ordered_json::object_t&>());
  ASSERT_EQ(dict->GetSize(), 5u);
  EXPECT_EQ(dict->GetString("s"), CefString(u"\u00e9"));
  EXPECT_EQ(dict->GetType("b"), VTYPE_BOOL);
  EXPECT_FALSE(dict->GetBool("b"));
  EXPECT_EQ(dict->GetType("n"), VTYPE_NULL);
  const CefRefPtr<CefListValue> list = dict->GetList("l");
  ASSERT_EQ(list->GetSize(), 2u);
  EXPECT_EQ(list->GetType(0), VTYPE_DOUBLE);
  EXPECT_TRUE(list->GetList(1)->GetBool(0));
  EXPECT_EQ(dict->GetDictionary("o")->GetSize(), 0u);

  ordered_json::object_t twice;  // the pair shape may repeat a name: the later pair wins
  twice.push_back({"k", 1});
  twice.push_back({"k", 2});
  EXPECT_EQ(JsonToCefDictionary(twice)->GetDouble("k"), 2.0);

  // An empty array gives a list without items, not a null pointer.
  const CefRefPtr<CefListValue> empty = JsonToCefList({});
  EXPECT_EQ(empty->GetSize(), 0u);
}

TEST(JsonDocumentValueTest, ValuesOutsideTheDocumentModelRaiseTheLibrarysTypeError) {
  EXPECT_THROW(JsonToCefValue(ordered_json::binary({1, 2})), ordered_json::type_error);
  // The binary value sits in an array inside an object, so the error has to come out through the
  // nested conversions.
  const ordered_json nested = {{"k", ordered_json::array({1, ordered_json::binary({3})})}};
  EXPECT_THROW(JsonToCefValue(nested), ordered_json::type_error);
}

}  // namespace
}  // namespace cefsetup::rpc
