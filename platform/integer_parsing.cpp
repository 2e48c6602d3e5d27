/*
 * Reads an integer by choosing the base from the prefix, cutting the text to its leading ASCII
 * part and clamping what strtoll makes of it to 32 bits.
 */
#include "platform/integer_parsing.h"

#include <cstdlib>
#include <limits>
#include <string>

namespace platform {

std::int32_t ParseLong(std::u16string_view text, int base) {
  // Only ASCII can take part in a number; the first other character ends it.
  std::string ascii;
  for (const char16_t c : text) {
    if (c == 0 || c >= 0x80) break;
    ascii.push_back(static_cast<char>(c));
  }
  // strtoll saturates at its own bounds, so even longer digit runs clamp correctly: "99999999999"
  // gives 2147483647.
  const long long value = std::strtoll(ascii.c_str(), nullptr, base);
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

std::int32_t ParseInteger(std::u16string_view text) {
  // The prefix must come first: "0x1F" gives 31, but "-0x10" is read in base 10, stops at the x
  // and gives 0.
  if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
    return ParseLong(text.substr(2), 16);
  if (text.size() >= 2 && text[0] == u'#') return ParseLong(text.substr(1), 16);
  return ParseLong(text, 10);
}

}  // namespace platform
