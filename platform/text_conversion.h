#pragma once
// Conversions between UTF-8, UTF-16 and the ANSI code page (Windows-1252 on this port).
// Invalid input never fails: broken UTF-8 sequences and lone surrogates become U+FFFD, and
// characters Windows-1252 lacks become '?'. A length beyond `int` raises gsl::narrowing_error,
// as the Windows conversion functions take `int` lengths.

#include <string>
#include <string_view>

namespace platform {

// Drops one leading U+FEFF.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

std::u16string AnsiToUtf16(std::string_view ansi);
std::string Utf16ToAnsi(std::u16string_view utf16);

}  // namespace platform
