/*
 * Checks the JSON form of process messages in both directions. An argument is an object with a
 * type tag "t" and a value "v", and the tag lets a number come back as the same CEF type it had
 * before. The tests feed hand-written JSON to the parser, send a message through writer and
 * parser, and pass input that must yield null instead of a partly filled message.
 */
#include "cef/engine/process_message_json.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace cefengine {
namespace {

// Wraps one typed value in a complete message. Null stands for both a rejected message and a wrong
// argument count, so callers assert on the result before reading it.
CefRefPtr<CefValue> OnlyArgument(const std::u16string& args) {
  const CefRefPtr<CefProcessMessage> message = ProcessMessageFromJson(u"{\"name\": \"m\", \"args\": [" + args + u"]}");
  if (!message || message->GetArgumentList()->GetSize() != 1) return nullptr;
  return message->GetArgumentList()->GetValue(0);
}

TEST(ProcessMessageJsonTest, NumbersKeepTheirValues) {
  struct Case {
    std::u16string typed;
    CefValueType type;
    double value;
  };
  // Tag 3 stays an int within -2147483648 to 2147483647 and becomes a double outside it;
  // 4294967297 cut to 32 bits would be 1. Tag 4 gives a double even for the whole number 42.
  const Case cases[] = {
      {u"{\"t\": 3, \"v\": 7}", VTYPE_INT, 7},
      {u"{\"t\": 3, \"v\": 2147483647}", VTYPE_INT, 2147483647},
      {u"{\"t\": 3, \"v\": -2147483648}", VTYPE_INT, -2147483648.0},
      {u"{\"t\": 3, \"v\": 4294967297}", VTYPE_DOUBLE, 4294967297.0},  // not the low 32 bits
      {u"{\"t\": 3, \"v\": -2147483649}", VTYPE_DOUBLE, -2147483649.0},
      {u"{\"t\": 3, \"v\": 18446744073709551615}", VTYPE_DOUBLE, 18446744073709551615.0},
      {u"{\"t\": 3, \"v\": 1.5}", VTYPE_DOUBLE, 1.5},
      {u"{\"t\": 4, \"v\": 42}", VTYPE_DOUBLE, 42},
      {u"{\"t\": 4, \"v\": -0.25}", VTYPE_DOUBLE, -0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(CefString(c.typed).ToString());
    const CefRefPtr<CefValue> value = OnlyArgument(c.typed);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->GetType(), c.type);
    EXPECT_EQ(c.type == VTYPE_INT ? value->GetInt() : value->GetDouble(), c.value);
  }
  // NaN compares unequal to itself, so it can't be a row of the table above. JSON has no literal
  // for it, hence the string.
  const CefRefPtr<CefValue> nan = OnlyArgument(u"{\"t\": 4, \"v\": \"NaN\"}");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(nan->GetDouble()));
}

TEST(ProcessMessageJsonTest, MessagesRoundTripWithTheirTypes) {
  CefRefPtr<CefProcessMessage> message = CefProcessMessage::Create("m");
  CefRefPtr<CefListValue> args = message->GetArgumentList();
  args->SetInt(0, -7);
  // A whole-valued double shows that the type survives: written without its tag, 2.0 could come
  // back as an int.
  args->SetDouble(1, 2.0);
  args->SetDouble(2, -std::numeric_limits<double>::infinity());
  args->SetString(3, u"\u00e9\U0001F600");
  args->SetNull(4);
  const unsigned char bytes[] = {0, 255, 16};
  args->SetBinary(5, CefBinaryValue::Create(bytes, sizeof bytes));
  CefRefPtr<CefDictionaryValue> dict = CefDictionaryValue::Create();
  dict->SetList("l", CefListValue::Create());
  dict->SetBool("b", true);
  args->SetDictionary(6, dict);

  const CefRefPtr<CefProcessMessage> back = ProcessMessageFromJson(ProcessMessageToJson(message));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->GetName(), CefString("m"));
  EXPECT_TRUE(back->GetArgumentList()->IsEqual(args));
}

TEST(ProcessMessageJsonTest, MalformedMessagesAreDropped) {
  // In order: empty text, a top level that is no object, missing args, a name that is no string, a
  // string under the integer tag, and tag 9 without a value. One bad argument rejects the whole
  // message.
  for (const std::u16string_view text : {u"", u"[]", u"{\"name\": \"m\"}", u"{\"name\": 1, \"args\": []}",
                                         u"{\"name\": \"m\", \"args\": [{\"t\": 3, \"v\": \"7\"}]}",
                                         u"{\"name\": \"m\", \"args\": [{\"t\": 9}]}"}) {
    SCOPED_TRACE(CefString(text).ToString());
    EXPECT_EQ(ProcessMessageFromJson(std::u16string(text)), nullptr);
  }
}

}  // namespace
}  // namespace cefengine
