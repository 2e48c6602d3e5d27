#pragma once
// ftppush's command line: one line of tokens, the mode first, then arguments that are mostly
// hex-encoded UTF-16.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ftppush {

// The host hands over a single command line. On this platform it arrives split into `argv`; this
// rebuilds the line (after the program name), quoting an argument that is empty or holds white
// space, so SplitCommandLine gives the host's tokens back.
std::u16string CommandLineFromArguments(int argc, const char* const* argv);

// Outside quotes a character of code 0x20 or lower ends a token; a double quote opens a quoted token
// only at a token's start, elsewhere it becomes a space. A quoted token runs to the next double
// quote and is kept even when empty; one whose quote never closes is dropped.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

// Groups of 4 hex digits from the left, each one UTF-16 code unit; the last group takes the 1 to 4
// digits left over. Fewer than 4 digits decode to an empty value. A text holding anything but hex
// digits is no argument at all: nullopt, and the command line is unusable.
std::optional<std::u16string> DecodeHexArgument(std::u16string_view text);

// The text before the last '\' or '/'; empty without a separator, and for a network path ("\\x",
// "//x") whose last separator is its second character.
std::u16string DirectoryPart(std::u16string_view path);

}  // namespace ftppush
