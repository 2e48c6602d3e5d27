/*
 * Compares whole results of ReplacePlaceholder over a table of UTF-16 texts, then over one narrow
 * string, so both character types are covered.
 */
#include "libi18nlite/placeholder.h"

#include <gtest/gtest.h>

namespace libi18nlite {
namespace {

TEST(PlaceholderTest, Substitution) {
  struct Case {
    std::u16string_view text, placeholder, value, result;
  };
  // In {{X}} the match starts at the second brace, so the outer pair survives; an empty
  // placeholder matches nowhere.
  const Case cases[] = {
      {u"Cannot open {FILE}.", u"{FILE}", u"a.txt", u"Cannot open a.txt."},
      {u"{FILE} and {FILE}", u"{FILE}", u"x", u"x and x"},
      {u"{FILE}", u"{FILE}", u"{FILE}{FILE}", u"{FILE}{FILE}"},  // inserted text is not rescanned
      {u"{X}{X}", u"{X}", u"", u""},
      {u"{{X}}", u"{X}", u"y", u"{y}"},
      {u"no placeholder", u"{URL}", u"u", u"no placeholder"},
      {u"keep {}", u"", u"v", u"keep {}"},
      {u"", u"{URL}", u"u", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.result, ReplacePlaceholder(c.text, c.placeholder, c.value));
  }
  EXPECT_EQ("To: \"=?b?=\"", ReplacePlaceholder("To: \"{NAME}\"", "{NAME}", "=?b?="));
}

}  // namespace
}  // namespace libi18nlite
