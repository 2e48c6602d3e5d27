/*
 * Converts registry data between its stored bytes and typed text, choosing the form by type in
 * both directions. DataAsText accepts any bytes, falling back to hex digits when a number has the
 * wrong size, while DataFromText throws on numbers or hex it cannot read in full. Strings and
 * numbers are little-endian in the bytes whatever the machine's own order.
 */
#include "platform/registry/registry_value_text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <sstream>
#include <stdexcept>

#include "platform/text_conversion.h"

namespace platform::regfile {
namespace {

std::u16string FromUtf16Le(const std::vector<BYTE>& data) {
  std::u16string text;
  // An odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  return text;
}

template <typename Number>
Number ParseNumber(std::string_view text) {
  Number number = 0;
  // A bare "0x" is not taken as hex; it is then read as decimal, stops at the "x" and is refused.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char* first = text.data() + (hex ? 2 : 0);
  const char* last = text.data() + text.size();
  const auto [end, error] = std::from_chars(first, last, number, hex ? 16 : 10);
  // Requiring `end` to reach `last` refuses trailing characters such as "12a"; a number too large
  // for the type comes back as an error, not cut short.
  if (error != std::errc() || end != last || first == last) throw std::invalid_argument("Invalid number: " + std::string(text));
  return number;
}

}  // namespace

std::string DataAsText(DWORD type, const std::vector<BYTE>& data) {
  std::ostringstream text;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      const auto chars = FromUtf16Le(data);
      // Without a NUL, `find` gives npos and the whole text is kept.
      return Utf16ToUtf8(chars.substr(0, chars.find(u'\0')));
    }
    case REG_MULTI_SZ: {
      // Trailing NULs are terminators, so "a", NUL, "b", NUL, NUL becomes a\0b with a visible
      // backslash and zero. Empty strings between others survive.
      auto chars = FromUtf16Le(data);
      while (!chars.empty() && chars.back() == u'\0') chars.pop_back();
      std::string joined;
      for (std::size_t start = 0; start <= chars.size();) {
        const auto end = std::min(chars.find(u'\0', start), chars.size());
        if (start != 0) joined += "\\0";
        joined += Utf16ToUtf8(chars.substr(start, end - start));
        start = end + 1;
      }
      return chars.empty() ? "" : joined;
    }
    case REG_DWORD:
    case REG_QWORD:
      if (data.size() == (type == REG_DWORD ? 4u : 8u)) {
        std::uint64_t number = 0;
        // Goes from the last byte, the highest, down: 10 01 00 00 gives 0x110.
        for (std::size_t i = data.size(); i-- > 0;) number = (number << 8) | data[i];
        text << "0x" << std::hex << number;
        return text.str();
      }
      break;
    default:
      break;
  }
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (const BYTE b : data) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

std::vector<BYTE> DataFromText(DWORD type, std::string_view data, std::string_view separator) {
  const auto text16 = [](std::u16string text) {
    std::vector<BYTE> bytes;
    for (const char16_t c : text) {
      bytes.push_back(static_cast<BYTE>(c & 0xFF));
      bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    return bytes;
  };
  const auto littleEndian = [](std::uint64_t number, std::size_t size) {
    std::vector<BYTE> bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<BYTE>(number >> (8 * i)));
    return bytes;
  };
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      // The terminating NUL is part of the data, so empty text still gives two bytes.
      return text16(Utf8ToUtf16(data) + u'\0');
    case REG_MULTI_SZ: {
      std::u16string joined;
      std::string_view rest = data;
      // With ";" as separator, "a;b" gives "a", NUL, "b", NUL, then the closing NUL. A separator
      // at the very end adds no empty string. An empty separator would match without shortening
      // `rest`, and the loop would not end.
      while (!rest.empty()) {
        const auto at = rest.find(separator);
        joined += Utf8ToUtf16(rest.substr(0, at)) + u'\0';
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + separator.size());
      }
      return text16(joined + u'\0');
    }
    case REG_DWORD:
      return littleEndian(ParseNumber<std::uint32_t>(data), 4);
    case REG_QWORD:
      return littleEndian(ParseNumber<std::uint64_t>(data), 8);
    default: {
      if (data.size() % 2 != 0) throw std::invalid_argument("Invalid hex data: " + std::string(data));
      std::vector<BYTE> bytes;
      for (std::size_t i = 0; i < data.size(); i += 2) {
        // The prefix makes ParseNumber read each pair in base 16: "10" becomes 16, not ten. A pair
        // with any other character makes it throw.
        bytes.push_back(static_cast<BYTE>(ParseNumber<std::uint32_t>("0x" + std::string(data.substr(i, 2)))));
      }
      return bytes;
    }
  }
}

}  // namespace platform::regfile
