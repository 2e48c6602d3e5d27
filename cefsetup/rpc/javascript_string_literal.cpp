#include "cefsetup/rpc/javascript_string_literal.h"

#include <cstdio>
#include <stdexcept>

namespace cefsetup::rpc {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// The code point that starts at utf8[i]; moves i past it.
char32_t NextCodePoint(std::string_view utf8, std::size_t& i) {
  const auto lead = static_cast<unsigned char>(utf8[i++]);
  if (lead < 0x80) return lead;
  std::size_t trail = 0;
  char32_t code = 0;
  if ((lead & 0xE0) == 0xC0) {
    trail = 1;
    code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    trail = 2;
    code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    trail = 3;
    code = lead & 0x07;
  } else {
    return kReplacement;  // a stray continuation byte, or no UTF-8 lead byte at all
  }
  for (; trail > 0; --trail) {
    if (i == utf8.size()) throw std::out_of_range("UTF-8 encoded string truncated");
    const auto c = static_cast<unsigned char>(utf8[i]);
    // The index stays on the byte that broke the sequence, so C3 41 gives U+FFFD followed by a
    // normal "A".
    if ((c & 0xC0) != 0x80) return kReplacement;  // the byte starts the next character
    code = (code << 6) | (c & 0x3F);
    ++i;
  }
  return code;
}

void AppendUnitEscape(std::string& out, char32_t unit) {
  // Backslash, u, four hex digits and the closing null fill all 7 bytes, so unit must not exceed
  // 0xFFFF.
  char escape[7];
  std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
  out += escape;
}

void AppendCodePoint(std::string& out, char32_t code) {
  switch (code) {
    case 0x08: out += "\\b"; return;
    case 0x09: out += "\\t"; return;
    case 0x0A: out += "\\n"; return;
    case 0x0D: out += "\\r"; return;
    case 0x22: out += "\\\""; return;
    case 0x27: out += "\\'"; return;
    case 0x2F: out += "\\/"; return;  // keeps "</script>" out of the text
    case 0x5C: out += "\\\\"; return;
    default: break;
  }
  if (code >= 0x20 && code <= 0x7E) {
    out += static_cast<char>(code);
    return;
  }
  // ED A0 80 decodes to 0xD800, and four-byte forms reach 0x1FFFFF.
  if ((code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    AppendUnitEscape(out, kReplacement);
    return;
  }
  if (code < 0x10000) {
    AppendUnitEscape(out, code);
    return;
  }
  // U+1F600 less 0x10000 is 0xF600: its upper bits 0x3D give D83D, its low ten bits 0x200 give
  // DE00.
  AppendUnitEscape(out, 0xD800 + ((code - 0x10000) >> 10));
  AppendUnitEscape(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
}

}  // namespace

std::string JavascriptStringLiteral(std::string_view utf8) {
  std::string out = "\"";
  out.reserve(utf8.size() + 2);
  for (std::size_t i = 0; i < utf8.size();) AppendCodePoint(out, NextCodePoint(utf8, i));
  out += '"';
  return out;
}

}  // namespace cefsetup::rpc
