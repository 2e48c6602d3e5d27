/*
 * Converts text between UTF-8, UTF-16 and Windows-1252, replacing malformed or unmappable
 * characters. Each conversion checks the input length, reserves one output unit per input unit and
 * appends. The UTF-8 side uses the utf8 library, with surrogate pairs joined by hand on the way
 * out; the Windows-1252 side shares one table, indexed when decoding and searched when encoding.
 */
#include "platform/text_conversion.h"

#include <array>
#include <iterator>

#include <gsl/narrow>
#include <utf8.h>

namespace platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 bytes 0x80..0x9F; the five bytes the code page leaves undefined map to the
// control character of the same value, as Windows does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// gsl::narrow throws when the value does not survive the cast; the converted number itself is not
// needed.
void CheckLength(std::size_t length) { (void)gsl::narrow<int>(length); }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  CheckLength(utf8.size());
  std::u16string result;
  result.reserve(utf8.size());
  if (utf8::is_valid(utf8.begin(), utf8.end())) {
    utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(result));
  } else {
    // utf8to16 throws on malformed input, so the text is repaired into a copy first; valid input
    // skips that copy.
    std::string valid;
    valid.reserve(utf8.size());
    utf8::replace_invalid(utf8.begin(), utf8.end(), std::back_inserter(valid), kReplacement);
    utf8::utf8to16(valid.begin(), valid.end(), std::back_inserter(result));
  }
  if (!result.empty() && result.front() == u'\uFEFF') result.erase(0, 1);
  return result;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  CheckLength(utf16.size());
  std::string result;
  result.reserve(utf16.size());
  auto out = std::back_inserter(result);
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t cp = utf16[i];
    // The bound is tested before the next unit is read, so a high surrogate at the very end falls
    // to the replacement branch.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    out = utf8::append(cp, out);
  }
  return result;
}

std::u16string AnsiToUtf16(std::string_view ansi) {
  CheckLength(ansi.size());
  std::u16string result;
  result.reserve(ansi.size());
  for (const char c : ansi) {
    // Where char is signed, 0x80 would compare as negative and miss the table without this cast.
    const auto byte = static_cast<unsigned char>(c);
    result.push_back(byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : char16_t{byte});
  }
  return result;
}

std::string Utf16ToAnsi(std::u16string_view utf16) {
  CheckLength(utf16.size());
  std::string result;
  result.reserve(utf16.size());
  for (const char16_t c : utf16) {
    // These ranges have equal values in both encodings. The rest needs the table: U+20AC is at
    // index 0 and gives byte 0x80, while U+0080 is not in it and gives '?'.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
      result.push_back(static_cast<char>(c));
      continue;
    }
    char mapped = '?';
    for (std::size_t i = 0; i < kCp1252High.size(); ++i) {
      if (kCp1252High[i] == c) mapped = static_cast<char>(0x80 + i);
    }
    result.push_back(mapped);
  }
  return result;
}

}  // namespace platform
