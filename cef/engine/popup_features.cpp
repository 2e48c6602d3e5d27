/*
 * Reads a window.open features string in one pass from left to right, and has no failure result.
 * Each round takes one name and its value, if it has one, and stores it only when the name is a
 * position or size. A set flag goes with each stored value, so an explicit 0 differs from a
 * missing one. When a name or its synonym repeats, the last value wins.
 */
#include "cef/engine/popup_features.h"

#include <limits>

namespace cefengine {
namespace {

bool IsSeparator(char16_t c) {
  return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f' || c == u'=' || c == u',';
}

// Folds ASCII letters only, so the result does not depend on the locale.
std::u16string Lower(std::u16string_view s) {
  std::u16string out(s);
  for (auto& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

// A leading signed decimal integer, saturated; 0 when there is none.
int LeadingInteger(std::u16string_view s) {
  std::size_t i = 0;
  const bool negative = i < s.size() && s[i] == u'-';
  if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) ++i;
  long long value = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    // Capped one above the largest int, so a negative number can still reach the smallest:
    // "-99999999999" gives -2147483648, and the same digits without the sign give 2147483647.
    value = std::min<long long>(value * 10 + (s[i] - u'0'), std::numeric_limits<int>::max() + 1LL);
  }
  value = negative ? -value : std::min<long long>(value, std::numeric_limits<int>::max());
  return static_cast<int>(value);
}

// Expects lower-case text: "yes" gives 1, "12px" gives 12 and "no" gives 0.
int ValueOf(std::u16string_view value) {
  if (value.empty() || value == u"yes" || value == u"true") return 1;
  return LeadingInteger(value);
}

}  // namespace

CefPopupFeatures ParsePopupFeatures(std::u16string_view text) {
  CefPopupFeatures features;
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    while (i < n && IsSeparator(text[i])) ++i;
    const std::size_t keyBegin = i;
    while (i < n && !IsSeparator(text[i])) ++i;
    const std::u16string key = Lower(text.substr(keyBegin, i - keyBegin));
    // Up to the '=', not past a ',' or another name; then past the separators after it.
    while (i < n && text[i] != u'=' && text[i] != u',' && IsSeparator(text[i])) ++i;
    while (i < n && text[i] != u',' && IsSeparator(text[i])) ++i;
    // In "width = 400" this is the 4. A comma stops both loops above, so "width,left=10" gives
    // width an empty value, read as 1, and leaves left for the next round.
    const std::size_t valueBegin = i;
    while (i < n && !IsSeparator(text[i])) ++i;
    const int value = ValueOf(Lower(text.substr(valueBegin, i - valueBegin)));
    if (key == u"left" || key == u"screenx") {
      features.x = value, features.xSet = 1;
    } else if (key == u"top" || key == u"screeny") {
      features.y = value, features.ySet = 1;
    } else if (key == u"width" || key == u"innerwidth") {
      features.width = value, features.widthSet = 1;
    } else if (key == u"height" || key == u"innerheight") {
      features.height = value, features.heightSet = 1;
    }
  }
  return features;
}

}  // namespace cefengine
