/*
 * Both parsers run one template, which checks length, braces and dashes while it gathers 16 bytes
 * in text order, then builds the integer fields most significant byte first, so the result does
 * not depend on the host's byte order. Both formatters share one snprintf call, and what they
 * write parses back to the same GUID.
 */
#include "platform/guid.h"

#include <cstdio>

namespace platform {
namespace {

template <typename Char>
std::optional<GUID> Parse(std::basic_string_view<Char> text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    // Without the braces the dashes sit at the same four indexes in both forms.
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return std::nullopt;
  std::uint8_t bytes[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size();) {
    // The groups between dashes have even lengths, so a digit pair never straddles a dash and the
    // 32 digits fill exactly the 16 bytes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    int v = 0;
    for (int k = 0; k < 2; ++k, ++i) {
      const Char c = text[i];
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else return std::nullopt;
      v = v * 16 + d;
    }
    bytes[n++] = static_cast<std::uint8_t>(v);
  }
  GUID g;
  g.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
            (std::uint32_t{bytes[2]} << 8) | bytes[3];
  g.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}

}  // namespace

std::optional<GUID> ParseGuid(std::u16string_view text) { return Parse(text); }
std::optional<GUID> ParseGuid(std::string_view text) { return Parse(text); }

std::string GuidToString(const GUID& g) {
  // 38 characters and the terminating null.
  char buf[39];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1,
                g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

std::u16string GuidToRegistryString(const GUID& guid) {
  const std::string s = GuidToString(guid);
  return std::u16string(s.begin(), s.end());
}

}  // namespace platform
