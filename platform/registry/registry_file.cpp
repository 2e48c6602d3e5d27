/*
 * Turns registry text into sections of typed values and back again. Parsing goes line by line: the
 * encoding and header settle how text is decoded, a key line opens a section, and value lines fill
 * it until the next key line or the end hands it to the callback. Formatting goes the other way,
 * picking for each value the short quoted or dword form when that loses nothing and hex otherwise.
 * Value data is held as little-endian bytes in both directions. Root lookup and case folding serve
 * code that compares paths.
 */
#include "platform/registry/registry_file.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>

#include <utf8.h>

#include "platform/text_conversion.h"

namespace platform::regfile {
namespace {

// Cut from the header that gets written, so the reader accepts exactly what the writer produces.
constexpr std::string_view kHeader5 = kFileHeader.substr(0, kFileHeader.find('\n'));
constexpr std::string_view kHeader4 = "REGEDIT4";
constexpr std::size_t kHexLineWidth = 78;
constexpr char kDigits[] = "0123456789abcdef";

struct RootEntry {
  HKEY key;
  std::u16string_view name;
  std::u16string_view shortName;
};

// Not constexpr, because the predefined keys are made from integers with reinterpret_cast, which
// no constant expression may contain.
const std::array<RootEntry, 3> kRoots = {{
    {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"HKCR"},
    {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", u"HKCU"},
    {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", u"HKLM"},
}};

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
  // Nine digits would push the first one out of the 32-bit value. "2a" gives 2, then 2 * 16 + 10 =
  // 42.
  if (text.empty() || text.size() > 8) return std::nullopt;
  DWORD value = 0;
  for (const char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<DWORD>(digit);
  }
  return value;
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// UTF-8 to UTF-16 keeping a leading U+FEFF: inside a name or text it is a character.
std::u16string DecodeUtf8(std::string_view utf8) {
  if (IsAscii(utf8)) return std::u16string(utf8.begin(), utf8.end());
  std::u16string text = Utf8ToUtf16(utf8);
  if (utf8.starts_with("\xEF\xBB\xBF")) text.insert(text.begin(), u'\uFEFF');
  return text;
}

// regedit on Windows exports version 5 files in UTF-16LE with a byte order mark.
std::string FromUtf16Le(std::string_view bytes) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  return Utf16ToUtf8(text);
}

// Splits each unit by shifting, so the low byte comes first whatever the host's byte order: U+20AC
// becomes AC 20.
std::vector<BYTE> Utf16Bytes(std::u16string_view text) {
  std::vector<BYTE> bytes;
  bytes.reserve(text.size() * 2);
  for (const char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

// Good for one Run, which consumes `text_`. The caller's text must outlive the parser, and for a
// UTF-16 file `text_` points into the parser's own `utf8_`, so a copied or moved parser could be
// left with a dangling view.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {
    if (text_.starts_with("\xFF\xFE")) {
      utf8_ = FromUtf16Le(text_.substr(2));
      text_ = utf8_;
    }
  }

  void Run(const std::function<void(Section&&)>& onSection) {
    if (text_.starts_with("\xEF\xBB\xBF")) text_.remove_prefix(3);
    std::string_view line;
    // Blank lines may come before the header, comments may not. When the text runs out, `line`
    // keeps its last blank content, which is why it is tested again below.
    while (NextLine(&line) && TrimBlanks(line).empty()) {
    }
    if (TrimBlanks(line).empty()) return;  // an empty file is an empty hive
    line = TrimBlanks(line);
    if (line == kHeader4) {
      // The two flags differ: hex(2) and hex(7) data is widened in every version 4 file, names and
      // quoted texts are decoded as ANSI just when the text after the header is not valid UTF-8.
      ansi_ = true;
      // Version 4 files from Windows are ANSI; ones written here are UTF-8.
      ansiText_ = !utf8::is_valid(text_.begin(), text_.end());
    } else if (line != kHeader5) {
      throw FormatError(lineNumber_, "not a registry file (unknown header)");
    }
    std::optional<Section> section;
    while (NextLine(&line)) {
      line = TrimBlanks(line);
      if (line.empty() || line.front() == ';') continue;
      if (line.front() == '[') {
        // The finished section goes out before the new key line is checked, so an error in that
        // line comes after the callback has already seen this one.
        if (section) onSection(std::move(*section));
        section = ParseSection(line);
        continue;
      }
      if (!section) throw FormatError(lineNumber_, "value outside a key");
      // Values stay in file order and duplicates are kept; merging them is left to the receiver.
      section->values.push_back(ParseValue(line));
    }
    if (section) onSection(std::move(*section));
  }

 private:
  // Returns false without touching `line` once the text is used up, so a final newline yields no
  // extra empty line. Hex continuation lines come through here too, which keeps the line numbers
  // in errors right.
  bool NextLine(std::string_view* line) {
    if (text_.empty()) return false;
    const auto end = text_.find('\n');
    *line = text_.substr(0, end);
    text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
    if (line->ends_with('\r')) line->remove_suffix(1);
    ++lineNumber_;
    return true;
  }

  // The caller has seen the '[', so with the ']' checked the line has at least two characters and
  // the length below cannot wrap around. Just the last ']' is cut; one inside a key name stays.
  Section ParseSection(std::string_view line) {
    if (!line.ends_with(']')) throw FormatError(lineNumber_, "key line without ']'");
    line = line.substr(1, line.size() - 2);
    Section section;
    if (line.starts_with('-')) {
      section.remove = true;
      line.remove_prefix(1);
    }
    section.path = Decode(line);
    // Every part between backslashes must have a name. Whether the root is a known one is not
    // checked here; SplitRoot answers that.
    if (section.path.empty() || section.path.front() == u'\\' || section.path.back() == u'\\' ||
        section.path.find(u"\\\\") != std::u16string::npos) {
      throw FormatError(lineNumber_, "bad key path");
    }
    return section;
  }

  Value ParseValue(std::string_view line) {
    Value value;
    if (line.starts_with('@')) {
      line.remove_prefix(1);
    } else if (line.starts_with('"')) {
      // Decoding copies the name out before a quoted value reuses the `unescaped_` buffer. An
      // empty name, "", ends up the same as '@'.
      value.name = Decode(ReadQuoted(&line));
    } else {
      throw FormatError(lineNumber_, "value line must start with '\"' or '@'");
    }
    line = TrimBlanks(line);
    if (!line.starts_with('=')) throw FormatError(lineNumber_, "'=' expected");
    line = TrimBlanks(line.substr(1));
    // A bare dash removes the value; a quoted "-" is ordinary text and takes the next branch.
    if (line == "-") {
      value.remove = true;
    } else if (line.starts_with('"')) {
      value.type = REG_SZ;
      const auto text = ReadQuoted(&line);
      if (!TrimBlanks(line).empty()) throw FormatError(lineNumber_, "text after the value");
      value.data = TextBytes(text);
    } else if (line.starts_with("dword:")) {
      const auto number = ParseHex32(line.substr(6));
      if (!number) throw FormatError(lineNumber_, "bad dword");
      value.type = REG_DWORD;
      // Stored low byte first: dword:0000002a becomes 2a 00 00 00.
      for (int shift = 0; shift < 32; shift += 8) value.data.push_back(static_cast<BYTE>(*number >> shift));
    } else if (line.starts_with("hex")) {
      ParseHexValue(line.substr(3), &value);
    } else {
      throw FormatError(lineNumber_, "unknown value form");
    }
    return value;
  }

  // Reads a quoted text from the start of `line` and leaves what follows it. The text, escapes
  // undone, lasts until the next call.
  std::string_view ReadQuoted(std::string_view* line) {
    // Looks for whichever comes first, a quote or a backslash. A quote first means the text can be
    // returned as a view of the line with no copy. The search skips the opening quote, which
    // callers must have checked.
    const auto end = std::find_if(line->begin() + 1, line->end(), [](char c) { return c == '"' || c == '\\'; });
    if (end != line->end() && *end == '"') {
      const auto length = static_cast<std::size_t>(end - line->begin());
      const auto text = line->substr(1, length - 1);  // nothing escaped
      line->remove_prefix(length + 1);
      return text;
    }
    std::string& text = unescaped_;
    text.clear();
    for (std::size_t i = 1; i < line->size(); ++i) {
      const char c = (*line)[i];
      if (c == '"') {
        line->remove_prefix(i + 1);
        return text;
      }
      // Steps onto the escaped character, which the push below then adds; the backslash itself is
      // dropped, and an escaped quote never reaches the closing-quote test.
      if (c == '\\') {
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
      // The type is itself hex, so "(b)" means 11. A missing ')' gives no type, and "()" fails as
      // empty text.
      const auto type = close == std::string_view::npos ? std::nullopt : ParseHex32(rest.substr(1, close - 1));
      if (!type) throw FormatError(lineNumber_, "bad hex(type)");
      value->type = *type;
      rest.remove_prefix(close + 1);
    }
    if (!rest.starts_with(':')) throw FormatError(lineNumber_, "':' expected after hex");
    rest.remove_prefix(1);
    std::string_view list = TrimBlanks(rest);
    std::string joined;  // only for data continued on further lines
    if (list.ends_with('\\')) {
      joined = list;
      // Each pass swaps the trailing backslash for the next line without its indent: "01,\"
      // followed by "  02" becomes "01,02".
      while (joined.ends_with('\\')) {
        std::string_view next;
        if (!NextLine(&next)) throw FormatError(lineNumber_, "hex data continues past the end");
        joined.pop_back();
        joined += TrimBlanks(next);
      }
      // `list` now points into `joined`, which must stay unchanged until the bytes are read.
      list = TrimBlanks(joined);
    }
    // Bytes of one or two digits, blanks around them allowed, a comma after the last one too.
    value->data.reserve(list.size() / 3 + 1);
    const auto skipBlanks = [&](std::size_t i) {
      while (i < list.size() && (list[i] == ' ' || list[i] == '\t')) ++i;
      return i;
    };
    for (std::size_t i = 0; i < list.size();) {
      int byte = 0;
      std::size_t digits = 0;
      for (int digit = 0; digits < 2 && i < list.size() && (digit = HexDigit(list[i])) >= 0; ++i, ++digits) {
        byte = byte * 16 + digit;
      }
      i = skipBlanks(i);
      // No digits means an empty item, as in "01,,02"; anything but a comma after two digits
      // catches "123". An empty list never enters the loop and gives a value with no bytes.
      if (digits == 0 || (i < list.size() && list[i] != ',')) throw FormatError(lineNumber_, "bad hex byte");
      value->data.push_back(static_cast<BYTE>(byte));
      // After the last byte this may leave `i` one past the size, which both the loop test and
      // skipBlanks tolerate.
      i = skipBlanks(i + 1);
    }
    if (ansi_ && (value->type == REG_EXPAND_SZ || value->type == REG_MULTI_SZ)) {
      value->data = Utf16Bytes(AnsiToUtf16(std::string(value->data.begin(), value->data.end())));
    }
  }

  std::u16string Decode(std::string_view text) const {
    return ansiText_ ? AnsiToUtf16(text) : DecodeUtf8(text);
  }

  // A quoted text as REG_SZ data: UTF-16LE with its NUL. Most texts are ASCII, widened in place.
  std::vector<BYTE> TextBytes(std::string_view text) const {
    if (ansiText_ || !IsAscii(text)) return Utf16Bytes(Decode(text) + u'\0');
    // The zero fill already supplies the high bytes and the final NUL, so the loop sets just the
    // even positions: "ab" becomes 61 00 62 00 00 00.
    std::vector<BYTE> bytes(text.size() * 2 + 2, 0);
    for (std::size_t i = 0; i < text.size(); ++i) bytes[2 * i] = static_cast<BYTE>(text[i]);
    return bytes;
  }

  std::string utf8_;  // the text of a UTF-16 file
  std::string unescaped_;
  std::string_view text_;
  std::size_t lineNumber_ = 0;
  bool ansi_ = false;       // hex(2) and hex(7) hold ANSI bytes
  bool ansiText_ = false;   // names and quoted texts are ANSI
};

// The text of a REG_SZ value when the quoted form carries it exactly.
std::optional<std::u16string> QuotableText(const std::vector<BYTE>& data) {
  // Needs whole units and at least the NUL: two zero bytes are the empty text, while no bytes at
  // all must go out as hex to stay distinct.
  if (data.size() < 2 || data.size() % 2 != 0) return std::nullopt;
  std::u16string text;
  for (std::size_t i = 0; i < data.size(); i += 2) text.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  if (text.back() != u'\0') return std::nullopt;
  text.pop_back();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c == u'\0' || c == u'\r' || c == u'\n') return std::nullopt;
    // A low surrogate seen here has no high one before it, since valid pairs are stepped over
    // below. Half a pair has no UTF-8 form and would not read back the same.
    if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      ++i;
    }
  }
  return text;
}

// Escaping after the conversion is sound because every byte of a multi-byte UTF-8 sequence is 0x80
// or above, so none can look like a quote or a backslash.
void AppendQuoted(std::u16string_view text, std::string* out) {
  out->push_back('"');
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
    // Runs at least once, so type 0 is written as "0"; type 11 becomes "b", with no leading zeros.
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
    // Leaving before the comma keeps the last byte from being followed by a continuation with
    // nothing after it.
    if (i + 1 == data.size()) break;
    out->push_back(',');
    ++column;
    // Room is needed for two digits and a comma. A continued line starts at column 2 and reaches
    // 77 after 25 bytes; 77 + 3 exceeds 78, so it wraps there. A name longer than the width still
    // gets one byte on its line.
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
    if (const auto text = QuotableText(value.data)) {
      AppendQuoted(*text, out);
      return;
    }
  }
  // A dword of any other length falls through to hex(4), which keeps its exact bytes.
  if (value.type == REG_DWORD && value.data.size() == 4) {
    DWORD number = 0;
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

void Parse(std::string_view text, const std::function<void(Section&&)>& onSection) { Parser(text).Run(onSection); }

std::vector<Section> Parse(std::string_view text) {
  std::vector<Section> sections;
  Parse(text, [&](Section&& section) { sections.push_back(std::move(section)); });
  return sections;
}

// The path is written without escapes, matching ParseSection, which undoes none.
void AppendSection(std::u16string_view path, bool remove, const std::vector<Value>& values, std::string* out) {
  *out += remove ? "[-" : "[";
  *out += Utf16ToUtf8(path);
  *out += "]\n";
  for (const auto& value : values) {
    AppendValue(value, out);
    out->push_back('\n');
  }
  out->push_back('\n');
}

std::string Format(const std::vector<Section>& sections) {
  std::string out(kFileHeader);
  for (const auto& section : sections) AppendSection(section.path, section.remove, section.values, &out);
  return out;
}

// Without a backslash the whole path is the root and the rest is empty: "hkcu" gives
// HKEY_CURRENT_USER and "". The rest is copied, so it may outlive `path`.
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

char16_t FoldNonAscii(char16_t c) {
  // The locale's answer for every code unit, asked once: comparisons fold whole paths.
  static const std::vector<char16_t> table = [] {
    std::vector<char16_t> folded(0x10000);
    const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    for (std::size_t i = 0; i < folded.size(); ++i) {
      const auto unit = static_cast<char16_t>(i);
      folded[i] = unit;
      // Surrogate halves are not characters on their own and stay as they are. Without the locale
      // each unit maps to itself, so just ASCII letters still compare without case.
      if (utf8 == locale_t{} || (unit >= 0xD800 && unit <= 0xDFFF)) continue;
      const auto upper = towupper_l(static_cast<wint_t>(unit), utf8);
      // An upper-case form beyond 16 bits would not fit one unit, so the character then keeps its
      // own value.
      if (upper <= 0xFFFF) folded[i] = static_cast<char16_t>(upper);
    }
    if (utf8 != locale_t{}) freelocale(utf8);
    return folded;
  }();
  return table[c];
}

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
  // The size test must come first: std::equal reads as many units from `b` as `a` has. It rejects
  // no match, as folding maps one unit to one unit.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) { return FoldCase(x) == FoldCase(y); });
}

}  // namespace platform::regfile
