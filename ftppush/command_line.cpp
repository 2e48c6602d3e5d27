/*
 * Rebuilds one command line from argv, cuts such a line into tokens, decodes a hex token to UTF-16
 * and takes the folder part of a path. The writer and the splitter share one rule, that a code of
 * 0x20 or lower is white space, so a change to it must be made in both. Nothing here keeps state
 * between calls.
 */
#include "ftppush/command_line.h"

#include <algorithm>

#include "platform/integer_parsing.h"
#include "platform/text_conversion.h"

namespace ftppush {
namespace {

bool IsHexDigit(char16_t c) {
  return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

std::u16string CommandLineFromArguments(int argc, const char* const* argv) {
  std::u16string line;
  for (int i = 1; i < argc; ++i) {
    const std::u16string argument = platform::Utf8ToUtf16(argv[i]);
    if (i > 1) line.push_back(u' ');
    const bool quote = argument.empty() ||
                       std::any_of(argument.begin(), argument.end(), [](char16_t c) { return c <= 0x20; });
    if (quote) line.push_back(u'"');
    line += argument;
    if (quote) line.push_back(u'"');
  }
  return line;
}

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> tokens;
  std::u16string token;
  bool quoted = false;
  for (const char16_t c : line) {
    if (quoted) {
      if (c == u'"') {
        // The token ends at the closing quote without waiting for white space, so "a"b gives the
        // two tokens a and b.
        tokens.push_back(std::move(token));
        token.clear();
        quoted = false;
      } else {
        token.push_back(c);
      }
    } else if (c <= 0x20) {
      if (!token.empty()) tokens.push_back(std::move(token));
      token.clear();
    } else if (c == u'"') {
      if (token.empty())
        quoted = true;
      else
        token.push_back(u' ');
    } else {
      token.push_back(c);
    }
  }
  if (!quoted && !token.empty()) tokens.push_back(std::move(token));
  return tokens;
}

std::optional<std::u16string> DecodeHexArgument(std::u16string_view text) {
  if (!std::all_of(text.begin(), text.end(), IsHexDigit)) return std::nullopt;
  std::u16string value;
  // An empty text passes the digit check and ends here; the test also keeps size() - 4 below from
  // wrapping round.
  if (text.size() < 4) return value;
  std::size_t start = 0;
  // Stops short of the last group: with 0041004 the loop takes 0041 and the line after it takes
  // 004.
  for (; start < text.size() - 4; start += 4)
    value.push_back(static_cast<char16_t>(platform::ParseLong(text.substr(start, 4), 16)));
  value.push_back(static_cast<char16_t>(platform::ParseLong(text.substr(start), 16)));
  return value;
}

std::u16string DirectoryPart(std::u16string_view path) {
  const auto last = std::find_if(path.rbegin(), path.rend(), IsSeparator);
  if (last == path.rend()) return {};
  // For C:\a\b the distance is 5, so at is 4 and the result is C:\a.
  const std::size_t at = static_cast<std::size_t>(path.rend() - last) - 1;
  const bool network = path.size() >= 2 && IsSeparator(path[0]) && path[1] == path[0];
  if (network && at == 1) return {};
  return std::u16string(path.substr(0, at));
}

}  // namespace ftppush
