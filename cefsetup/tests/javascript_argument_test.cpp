/*
 * Pins the script text written for a list of native arguments and the exceptions raised for
 * arguments that have none. Each case goes through WriteJavascriptArguments, and the text is
 * compared exactly. Plain doubles and strings are written differently from numbers and strings
 * inside JSON documents, so both kinds appear in the cases.
 */
#include "cefsetup/rpc/javascript_argument.h"

#include <limits>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace cefsetup::rpc {
namespace {

using nlohmann::ordered_json;

// Returns by value, which copies the object before the parsed temporary is destroyed. A returned
// reference would dangle.
ordered_json::object_t ObjectOf(const char* text) {
  return ordered_json::parse(text).get_ref<const ordered_json::object_t&>();
}

JavascriptDateTime At(std::int64_t seconds) { return JavascriptDateTime(std::chrono::duration<std::int64_t>(seconds)); }

TEST(JavascriptArgumentTest, ArgumentListsBecomeScriptText) {
  struct Case {
    std::vector<JavascriptArgument> arguments;
    std::string_view text;
  };
  // A plain double gets six fixed decimals, so 0.0000004 becomes 0.000000, while 0.1 inside a
  // document stays 0.1. Months count from 0 in Date.UTC: 951868799 seconds is 29 February 2000,
  // 23:59:59, and is written with month 1.
  const Case cases[] = {
      {{}, "[]"},
      {{true, 2.5}, "[true,2.500000]"},
      {{false, -0.0001, 1e15, 0.0000004}, "[false,-0.000100,1000000000000000.000000,0.000000]"},
      {{std::string("it's a/b")}, R"(["it\'s a\/b"])"},
      {{std::u16string(u"\u00e9\U0001F600")}, R"(["\u00E9\uD83D\uDE00"])"},
      {{At(0)}, "[new Date(Date.UTC(1970,0,1,0,0,0))]"},
      {{At(951868799), At(-1)},
       "[new Date(Date.UTC(2000,1,29,23,59,59)),new Date(Date.UTC(1969,11,31,23,59,59))]"},
      {{ordered_json::parse("[1, -2, 2.5, 1.0, 100.25, 0.1, 1e20, 1.5e-7, -0.0, 18446744073709551615]")
            .get<ordered_json::array_t>()},
       "[[1,-2,2.5,1.0,100.25,0.1,1.0e+20,1.5e-07,-0.0,18446744073709551615]]"},
      {{ordered_json(1.0 / 3), ordered_json(2.0 / 3 * 1e-300)},
       "[0.3333333333333333,6.666666666666667e-301]"},
      {{ordered_json::parse(R"({"z": "\u00e9\"", "a": [null, true], "": {}})")},
       "[{\"z\":\"\xC3\xA9\\\"\",\"a\":[null,true],\"\":{}}]"},
      {{ObjectOf(R"({"z": 1, "a": {"": 2}})")},
       R"([{"z":1,"a":{"":2}}])"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(WriteJavascriptArguments(cases[i].arguments), cases[i].text);
  }
}

TEST(JavascriptArgumentTest, ArgumentsWithoutScriptFormAreRefused) {
  struct Case {
    JavascriptArgument argument;
    const char* error;
  };
  const char* const nonFinite =
      "remote procedure call failed: cannot serialize non-finite values (NaN and +/- infinity)";
  // The empty key is refused at the top level of an object_t argument. The same key passes in a
  // nested object or in an ordered_json argument, as the cases of the test above show.
  const Case cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), nonFinite},
      {std::numeric_limits<double>::infinity(), nonFinite},
      {-std::numeric_limits<double>::infinity(), nonFinite},
      {ObjectOf(R"({"a": 1, "": 2})"),
       "remote procedure call failed: cannot serialize key-value when key is empty"},
      {At(std::numeric_limits<std::int64_t>::max()),
       "remote procedure call failed: cannot serialize a date outside the calendar"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    // The valid first argument shows that one bad element refuses the whole list.
    const std::vector<JavascriptArgument> arguments = {true, cases[i].argument};
    EXPECT_THAT([&] { WriteJavascriptArguments(arguments); },
                testing::ThrowsMessage<std::invalid_argument>(testing::StrEq(cases[i].error)));
  }
  // E2 82 opens a three-byte UTF-8 sequence whose last byte is absent. This raises out_of_range,
  // not the invalid_argument of the cases above.
  const std::vector<JavascriptArgument> truncated = {std::string("\xE2\x82")};
  EXPECT_THROW(WriteJavascriptArguments(truncated), std::out_of_range);
}

}  // namespace
}  // namespace cefsetup::rpc
