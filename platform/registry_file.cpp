/*
 * Converts between registry file text and lists of sections, each a key path with its values.
 * Parse makes one pass over the lines, adding each value to the section opened last, and throws
 * FormatError with the line number at the first thing it cannot read. Format goes the other way
 * and writes version 5 text, choosing for each value the readable form if that loses nothing and
 * hex otherwise. In between, value data is raw bytes, with text and numbers in little-endian
 * order. The name functions at the end define how root names and other registry names are compared
 * without regard to case.
 */
#include "platform/registry_file.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>

#include <utf8.h>

#include "platform/text_conversion.h"

namespace platform::regfile {
namespace {

constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::size_t kHexLineWidth = 78;
constexpr char kDigits[] = "0123456789abcdef";

// Either name is accepted when a path is split, but RootName hands out just the long one.
struct RootEntry {
  HKEY key;
  std::u16string_view name;
  std::u16string_view shortName;
};

const std::array<RootEntry, 3> kRoots = {{
    {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"HKCR"},
    {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", u"HKCU"},
    {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", u"HKLM"},
}};

// Returns a view into the same text, so it lives no longer than its argument. A text of blanks
// alone gives an empty view.
std::string_view TrimBlanks(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads 1..8 hex digits as a whole text.
std::optional<DWORD> ParseHex32(std::string_view text) {
  // Eight digits fill a DWORD exactly; a ninth would shift the first one out unnoticed.
  if (text.empty() || text.size() > 8) return std::nullopt;
  DWORD value = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<DWORD>(digit);
  }
  return value;
}

// UTF-8 to UTF-16 keeping a leading U+FEFF: inside a name or text it is a character.
std::u16string DecodeUtf8(std::string_view utf8) {
  std::u16string text = Utf8ToUtf16(utf8);
  if (utf8.starts_with("\xEF\xBB\xBF")) text.insert(text.begin(), u'\uFEFF');
  return text;
}

// regedit on Windows exports version 5 files in UTF-16LE with a byte order mark.
std::string FromUtf16Le(std::string_view bytes) {
  std::u16string text;
  // Stops before an odd last byte, which has no partner to form a character with.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return Utf16ToUtf8(text);
}

// Low byte first whatever the machine: u'A' becomes 41 00.
std::vector<BYTE> Utf16Bytes(std::u16string_view text) {
  std::vector<BYTE> bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

// Works through text_ by cutting lines off its front. text_ views either the caller's text, which
// must then outlive the parser, or utf8_ when the input was UTF-16. An object runs once, since Run
// uses the text up.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {
    if (text_.starts_with("\xFF\xFE")) {
      utf8_ = FromUtf16Le(text_.substr(2));
      text_ = utf8_;
    }
  }

  std::vector<Section> Run() {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
    std::string_view line;
    // Skips blank lines before the header. At the end of the text, line still holds the last blank
    // line, or nothing at all, and the check below treats both as an empty file.
    while (NextLine(&line) && TrimBlanks(line).empty()) {
    }
    if (TrimBlanks(line).empty()) return {};  // an empty file is an empty hive
    line = TrimBlanks(line);
    if (line == kHeader4) {
      // Set for any version 4 file, even one whose names are UTF-8: the two flags are separate
      // because hex bytes and quoted texts can differ in encoding.
      ansi_ = true;
      // Version 4 files from Windows are ANSI; ones written here are UTF-8.
      ansiText_ = !utf8::is_valid(text_.begin(), text_.end());
    } else if (line != kHeader5) {
      throw FormatError(lineNumber_, "not a registry file (unknown header)");
    }
    std::vector<Section> sections;
    while (NextLine(&line)) {
      line = TrimBlanks(line);
      if (line.empty() || line.front() == ';') continue;
      if (line.front() == '[') {
        sections.push_back(ParseSection(line));
        continue;
      }
      // Also keeps back() below from being called on an empty list.
      if (sections.empty()) throw FormatError(lineNumber_, "value outside a key");
      sections.back().values.push_back(ParseValue(line));
    }
    return sections;
  }

 private:
  // Cuts the next line off text_, without its LF or CRLF. A last line without a line break still
  // counts; false means that nothing was left.
  bool NextLine(std::string_view* line) {
    if (text_.empty()) return false;
    const auto end = text_.find('\n');
    *line = text_.substr(0, end);
    text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
    if (line->ends_with('\r')) line->remove_suffix(1);
    ++lineNumber_;
    return true;
  }

  // Takes "[path]" or, to delete a key, "[-path]". The caller has seen the '[', so a line that
  // also ends in ']' has at least two characters and the length below cannot wrap around.
  Section ParseSection(std::string_view line) {
    if (!line.ends_with(']')) throw FormatError(lineNumber_, "key line without ']'");
    line = line.substr(1, line.size() - 2);
    Section section;
    if (line.starts_with('-')) {
      section.remove = true;
      line.remove_prefix(1);
    }
    section.path = Decode(line);
    // No part of the path may be empty: the key functions split at single backslashes, and
    // "A\\\\B" or a trailing one would make a key without a name.
    if (section.path.empty() || section.path.front() == u'\\' || section.path.back() == u'\\' ||
        section.path.find(u"\\\\") != std::u16string::npos) {
      throw FormatError(lineNumber_, "bad key path");
    }
    return section;
  }

  // Reads name, '=' and data. After '@' the name stays empty, which is how the default value is
  // stored; AppendValue turns an empty name back into '@'.
  Value ParseValue(std::string_view line) {
    Value value;
    if (line.starts_with('@')) {
      line.remove_prefix(1);
    } else if (line.starts_with('"')) {
      value.name = ReadQuoted(&line);
    } else {
      throw FormatError(lineNumber_, "value line must start with '\"' or '@'");
    }
    line = TrimBlanks(line);
    if (!line.starts_with('=')) throw FormatError(lineNumber_, "'=' expected");
    line = TrimBlanks(line.substr(1));
    // Name=- asks for the value to be deleted; type and data then carry nothing.
    if (line == "-") {
      value.remove = true;
    } else if (line.starts_with('"')) {
      value.type = REG_SZ;
      auto text = ReadQuoted(&line);
      if (!TrimBlanks(line).empty()) throw FormatError(lineNumber_, "text after the value");
      // The stored data includes the terminating zero that the quoted form leaves out: "ab"
      // becomes 61 00 62 00 00 00.
      text.push_back(u'\0');
      value.data = Utf16Bytes(text);
    } else if (line.starts_with("dword:")) {
      const auto number = ParseHex32(line.substr(6));
      if (!number) throw FormatError(lineNumber_, "bad dword");
      value.type = REG_DWORD;
      // Lowest byte first: dword:00000102 is stored as 02 01 00 00.
      for (int shift = 0; shift < 32; shift += 8) value.data.push_back(static_cast<BYTE>(*number >> shift));
    } else if (line.starts_with("hex")) {
      ParseHexValue(line.substr(3), &value);
    } else {
      throw FormatError(lineNumber_, "unknown value form");
    }
    return value;
  }

  // Reads a quoted text from the start of `line` and leaves what follows it.
  std::u16string ReadQuoted(std::string_view* line) {
    std::string text;
    // Starts behind the opening quote, which the caller has checked. Escapes are resolved on the
    // bytes, and the collected text is decoded as a whole once the closing quote is found.
    for (std::size_t i = 1; i < line->size(); ++i) {
      const char c = (*line)[i];
      if (c == '"') {
        line->remove_prefix(i + 1);
        return Decode(text);
      }
      if (c == '\\') {
        // Steps onto the escaped character, so that the push below adds it and an escaped quote
        // does not end the text.
        if (++i == line->size() || ((*line)[i] != '\\' && (*line)[i] != '"')) {
          throw FormatError(lineNumber_, "only \\\\ and \\\" may follow a backslash");
        }
      }
      text.push_back((*line)[i]);
    }
    throw FormatError(lineNumber_, "missing closing quote");
  }

  // `rest` follows "hex": ":01,02" or "(2):01,02", possibly continued on the next lines.
  void ParseHexValue(std::string_view rest, Value* value) {
    value->type = REG_BINARY;
    if (rest.starts_with('(')) {
      const auto close = rest.find(')');
      // For "(2)" close is 2, so one digit is taken. "()" yields an empty text, which ParseHex32
      // refuses.
      const auto type = close == std::string_view::npos ? std::nullopt : ParseHex32(rest.substr(1, close - 1));
      if (!type) throw FormatError(lineNumber_, "bad hex(type)");
      value->type = *type;
      rest.remove_prefix(close + 1);
    }
    if (!rest.starts_with(':')) throw FormatError(lineNumber_, "':' expected after hex");
    rest.remove_prefix(1);
    std::string bytes(TrimBlanks(rest));
    // A backslash at the end joins the next line, whatever that line holds. The whole list is
    // gathered before any byte is read, and the loop runs on while the joined text still ends in a
    // backslash.
    while (bytes.ends_with('\\')) {
      std::string_view next;
      if (!NextLine(&next)) throw FormatError(lineNumber_, "hex data continues past the end");
      bytes.pop_back();
      bytes += TrimBlanks(next);
    }
    std::string_view list = TrimBlanks(bytes);
    while (!list.empty()) {
      const auto comma = list.find(',');
      const auto item = TrimBlanks(list.substr(0, comma));
      // One digit will do, so "1" is 01, but "001" is refused rather than cut to a byte. An empty
      // item, as in "01,,02", fails as well.
      const auto byte = item.size() <= 2 ? ParseHex32(item) : std::nullopt;
      if (!byte) throw FormatError(lineNumber_, "bad hex byte");
      value->data.push_back(static_cast<BYTE>(*byte));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
      if (TrimBlanks(list).empty()) break;  // a trailing comma
    }
    // These types hold text, so their bytes are widened to match the UTF-16 that version 5 stores.
    // It is done after the whole list is read because one ANSI character may take several bytes.
    // Other types keep their bytes as written.
    if (ansi_ && (value->type == REG_EXPAND_SZ || value->type == REG_MULTI_SZ)) {
      value->data = Utf16Bytes(AnsiToUtf16(std::string(value->data.begin(), value->data.end())));
    }
  }

  std::u16string Decode(std::string_view text) const {
    return ansiText_ ? AnsiToUtf16(text) : DecodeUtf8(text);
  }

  std::string utf8_;  // the text of a UTF-16 file
  std::string_view text_;
  // Counts lines read so far, continuation lines included, so an error in a wrapped hex value
  // names the last line of it.
  std::size_t lineNumber_ = 0;
  bool ansi_ = false;       // hex(2) and hex(7) hold ANSI bytes
  bool ansiText_ = false;   // names and quoted texts are ANSI
};

// The text of a REG_SZ value when the quoted form carries it exactly.
std::optional<std::u16string> QuotableText(const std::vector<BYTE>& data) {
  // Each refusal here sends the value to AppendHex: no room for a terminator, half a character, no
  // zero at the end, or, further down, content that a quoted line cannot hold or that UTF-8 cannot
  // carry.
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  std::u16string text;
  for (std::size_t i = 0; i < data.size(); i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  if (text.back() != u'\0') return std::nullopt;
  text.pop_back();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\0' || c == u'\r' || c == u'\n') return std::nullopt;
    // Valid pairs are stepped over below, so a low surrogate met here stands alone.
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    }
  }
  return text;
}

void AppendQuoted(std::u16string_view text, std::string* out) {
  out->push_back('"');
  // Escaping byte by byte works on UTF-8, where a byte equal to '"' or '\\' is never part of a
  // longer character.
  for (const char c : Utf16ToUtf8(text)) {
    if (c == '"' || c == '\\') out->push_back('\\');
    out->push_back(c);
  }
  out->push_back('"');
}

void AppendHex(DWORD type, const std::vector<BYTE>& data, std::string* out) {
  *out += "hex";
  if (type != REG_BINARY) {
    std::string digits;
    // Hex without leading zeros; the empty() test makes type 0 come out as "0" instead of nothing.
    for (DWORD t = type; digits.empty() || t != 0; t >>= 4) digits.insert(digits.begin(), kDigits[t & 0xF]);
    *out += "(" + digits + ")";
  }
  out->push_back(':');
  // The value's name is on the same line: count it for the first wrap (npos + 1 is 0).
  std::size_t column = out->size() - (out->rfind('\n') + 1);
  for (std::size_t i = 0; i < data.size(); ++i) {
    out->push_back(kDigits[data[i] >> 4]);
    out->push_back(kDigits[data[i] & 0xF]);
    column += 2;
    // Leaves before the comma, so the list ends with a digit.
    if (i + 1 == data.size()) break;
    out->push_back(',');
    ++column;
    // Wraps when another byte and its comma no longer fit. A full continuation line is two blanks
    // and 25 bytes with commas, 77 characters, and the backslash makes 78. The break always
    // follows a comma, so the lines join into a proper list when read back.
    if (column + 3 > kHexLineWidth) {
      *out += "\\\n  ";
      column = 2;
    }
  }
}

void AppendValue(const Value& value, std::string* out) {
  if (value.name.empty()) {
    out->push_back('@');
  } else {
    AppendQuoted(value.name, out);
  }
  out->push_back('=');
  if (value.remove) {
    out->push_back('-');
    return;
  }
  if (value.type == REG_SZ) {
    // A REG_SZ value that cannot be quoted falls through to the end and is written as hex(1).
    if (const auto text = QuotableText(value.data)) {
      AppendQuoted(*text, out);
      return;
    }
  }
  // A REG_DWORD of another size would not survive the dword form, which stands for exactly four
  // bytes; it goes out as hex(4).
  if (value.type == REG_DWORD && value.data.size() == 4) {
    DWORD number = 0;
    // Starts from the highest byte, at index 3: 02 01 00 00 gives 0x102, written as 00000102.
    for (int i = 3; i >= 0; --i) number = (number << 8) | value.data[static_cast<std::size_t>(i)];
    *out += "dword:";
    for (int shift = 28; shift >= 0; shift -= 4) out->push_back(kDigits[(number >> shift) & 0xF]);
    return;
  }
  AppendHex(value.type, value.data, out);
}

}  // namespace

FormatError::FormatError(std::size_t line, const std::string& what)
    : std::runtime_error("line " + std::to_string(line) + ": " + what), line_(line) {}

std::vector<Section> Parse(std::string_view text) { return Parser(text).Run(); }

// Keeps the order of sections and values as given, and ends lines with a bare LF.
std::string Format(const std::vector<Section>& sections) {
  std::string out(kHeader5);
  out += "\n\n";
  for (const auto& section : sections) {
    out += section.remove ? "[-" : "[";
    out += Utf16ToUtf8(section.path);
    out += "]\n";
    for (const auto& value : section.values) {
      AppendValue(value, &out);
      out.push_back('\n');
    }
    out.push_back('\n');
  }
  return out;
}

// Splits at the first backslash: "HKCU\\Software\\X" gives HKEY_CURRENT_USER and "Software\\X",
// while "HKCU" alone gives an empty rest, the root key itself. A root not in the table gives
// nullopt.
std::optional<std::pair<HKEY, std::u16string>> SplitRoot(std::u16string_view path) {
  const auto slash = path.find(u'\\');
  const auto root = path.substr(0, slash);
  const auto rest = slash == std::u16string_view::npos ? std::u16string_view{} : path.substr(slash + 1);
  for (const auto& entry : kRoots) {
    if (NamesEqual(root, entry.name) || NamesEqual(root, entry.shortName)) {
      return std::pair{entry.key, std::u16string(rest)};
    }
  }
  return std::nullopt;
}

std::u16string_view RootName(HKEY root) {
  for (const auto& entry : kRoots) {
    if (entry.key == root) return entry.name;
  }
  return {};
}

// Maps one UTF-16 unit to one unit, so folding never changes a name's length; NamesEqual depends
// on that when it compares sizes first. Surrogates stay as they are, so characters beyond U+FFFF
// match only themselves.
char16_t FoldCase(char16_t c) {
  if (c < 0x80) return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  // Made once and kept. Naming the locale makes the result independent of the one the process has
  // set; if it cannot be had, only ASCII letters are folded.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
  if (utf8 == locale_t{}) return c;
  const auto upper = towupper_l(static_cast<wint_t>(c), utf8);
  return upper <= 0xFFFF ? static_cast<char16_t>(upper) : c;
}

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  // The size test must come first: std::equal reads as many characters from b as a has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

}  // namespace platform::regfile
