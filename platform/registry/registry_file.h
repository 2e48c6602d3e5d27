#pragma once
// The text form of the registry store: the syntax of regedit exports, as UTF-8.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Brimlow Solutions]
//   @="default value"
//   "Text"="C:\\Program Files\\with \"quotes\""
//   "Number"=dword:0000002a
//   "Bytes"=hex:01,02,ff
//   "Expand"=hex(2):25,00,54,00,4d,00,50,00,25,00,00,00
//   "Multi"=hex(7):61,00,00,00,62,00,00,00,00,00
//   "Big"=hex(b):01,00,00,00,00,00,00,00
//
// hex(2) and hex(7) hold UTF-16LE bytes; a "REGEDIT4" file holds ANSI bytes there, as regedit's
// version 4 did, and they are widened on reading. Long hex lines continue after ",\". Lines
// starting with ";" are comments. For imports, "[-path]" deletes a key and "name"=- a value.
// Parsing never trusts its input: anything outside the syntax raises FormatError.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"

namespace platform::regfile {

struct Value {
  std::u16string name;  // empty: the default value, written "@"
  bool remove = false;  // "name"=-
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  bool operator==(const Value&) const = default;
};

struct Section {
  std::u16string path;  // with its root, e.g. HKEY_CURRENT_USER\Software\X
  bool remove = false;  // [-path]
  std::vector<Value> values;
  bool operator==(const Section&) const = default;
};

class FormatError : public std::runtime_error {
 public:
  FormatError(std::size_t line, const std::string& what);
  std::size_t line() const { return line_; }

 private:
  std::size_t line_;
};

// Hands each section to `onSection` as soon as it is complete, so that a large file is never held
// twice; a FormatError may come after some sections were handed over.
void Parse(std::string_view text, const std::function<void(Section&&)>& onSection);
std::vector<Section> Parse(std::string_view text);

// A file is this header followed by its sections.
inline constexpr std::string_view kFileHeader = "Windows Registry Editor Version 5.00\n\n";
// Appends one section. Text values that would not survive the quoted form (no final NUL, line
// breaks, a NUL inside, broken UTF-16) are written as hex(1).
void AppendSection(std::u16string_view path, bool remove, const std::vector<Value>& values, std::string* out);
// The file text, header first.
std::string Format(const std::vector<Section>& sections);

// Splits "HKEY_CURRENT_USER\Software\X" or "HKCU\Software\X" (any case) into the predefined key
// and the rest ("Software\X"); nothing for an unknown root.
std::optional<std::pair<HKEY, std::u16string>> SplitRoot(std::u16string_view path);

// The full name of a predefined key, e.g. u"HKEY_CURRENT_USER".
std::u16string_view RootName(HKEY root);

// Key and value names compare without regard to case (Unicode simple upper-casing, code unit by
// code unit), as Windows compares them. Every lookup folds whole paths, so ASCII stays inline.
char16_t FoldNonAscii(char16_t c);
inline char16_t FoldCase(char16_t c) {
  if (c >= 0x80) return FoldNonAscii(c);
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
}
bool NamesEqual(std::u16string_view a, std::u16string_view b);

}  // namespace platform::regfile
