#include "libi18nlite/translation.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include <rapidxml/rapidxml.hpp>
#include <utf8.h>

namespace libi18nlite {
namespace {

TranslationTable& ProcessTable() {
  static TranslationTable table;
  return table;
}

std::u16string Unescape(std::u16string_view text) {
  std::u16string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != u'\\') {
      result.push_back(text[i]);
      continue;
    }
    if (++i == text.size()) break;
    switch (text[i]) {
      case u'"':
      case u'\'':
      case u'\\':
        result.push_back(text[i]);
        break;
      case u'n':
        result.push_back(u'\n');
        break;
      case u'r':
        result.push_back(u'\r');
        break;
      case u't':
        result.push_back(u'\t');
        break;
      default:
        break;
    }
  }
  return result;
}

// XML-decoded UTF-8 to UTF-16; a character reference to a surrogate fails here as invalid UTF-8.
std::u16string Decode(const char* text, std::size_t size) {
  std::u16string result;
  utf8::utf8to16(text, text + size, std::back_inserter(result));
  return Unescape(result);
}

// RapidXML descends one level of recursion per element level, so a deep enough file overflows
// the stack. Real translation files nest three levels.
constexpr std::size_t kMaxNesting = 100;

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether `text` opens elements more than `limit` levels deep before RapidXML (flags 0) would
// stop at an error: the same walk, iterative, counting no deeper than RapidXML descends.
bool NestsDeeperThan(const char* text, std::size_t limit) {
  const char* p = text;
  const auto skipSpace = [&p] {
    while (IsXmlSpace(*p)) ++p;
  };
  const auto skipPast = [&p](std::string_view end) {
    const char* found = std::strstr(p, std::string(end).c_str());
    if (!found) return false;
    p = found + end.size();
    return true;
  };
  const auto skipName = [&p](std::string_view stops) {
    while (*p && !IsXmlSpace(*p) && stops.find(*p) == std::string_view::npos) ++p;
  };
  std::size_t depth = 0;
  for (;;) {
    if (depth == 0) {
      skipSpace();
    } else {
      while (*p && *p != '<') ++p;  // character data
    }
    if (*p != '<') return false;
    ++p;
    if (depth > 0 && *p == '/') {
      ++p;
      skipName("/>?");
      skipSpace();
      if (*p != '>') return false;
      ++p;
      --depth;
      continue;
    }
    if (*p == '?') {
      if (!skipPast("?>")) return false;
      continue;
    }
    if (*p == '!') {
      if (std::strncmp(p, "!--", 3) == 0) {
        if (!skipPast("-->")) return false;
        continue;
      }
      if (std::strncmp(p, "![CDATA[", 8) == 0) {
        if (!skipPast("]]>")) return false;
        continue;
      }
      if (std::strncmp(p, "!DOCTYPE", 8) == 0 && IsXmlSpace(p[8])) {
        for (p += 9; *p != '>'; ++p) {
          if (*p == '\0') return false;
          if (*p != '[') continue;
          for (int brackets = 1; brackets > 0;) {
            ++p;
            if (*p == '\0') return false;
            if (*p == '[') ++brackets;
            if (*p == ']') --brackets;
          }
        }
        ++p;
        continue;
      }
      if (!skipPast(">")) return false;
      continue;
    }
    // An element: its name, its attributes, then '>' or "/>".
    const char* name = p;
    skipName("/>?");
    if (p == name) return false;
    skipSpace();
    while (*p && !IsXmlSpace(*p) && std::string_view("/<>=?!").find(*p) == std::string_view::npos) {
      skipName("/<>=?!");
      skipSpace();
      if (*p != '=') return false;
      ++p;
      skipSpace();
      const char quote = *p;
      if (quote != '"' && quote != '\'') return false;
      ++p;
      while (*p && *p != quote) ++p;
      if (*p != quote) return false;
      ++p;
      skipSpace();
    }
    // An empty element still takes RapidXML one level down.
    if (depth + 1 > limit) return true;
    if (*p == '>') {
      ++p;
      ++depth;
      continue;
    }
    if (p[0] != '/' || p[1] != '>') return false;
    p += 2;
  }
}

}  // namespace

TranslationTable ParseTranslationFile(std::string bytes) {
  // The whole file must be UTF-8. It is parsed as UTF-8, not as UTF-16: RapidXML classifies wide
  // characters by their low byte, so a character such as U+4E3C would read as '<'.
  if (const auto bad = utf8::find_invalid(bytes.begin(), bytes.end()); bad != bytes.end())
    throw utf8::invalid_utf8(static_cast<utf8::uint8_t>(*bad));
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);  // RapidXML skips a second one

  if (NestsDeeperThan(bytes.c_str(), kMaxNesting))
    throw std::runtime_error("Elements nested too deeply");
  rapidxml::xml_document<char> document;
  document.parse<0>(bytes.data());  // the string's terminator ends the text

  const auto* language = document.first_node("language");
  const auto* messages = language ? language->first_node("messages") : nullptr;
  if (!messages) throw std::runtime_error("No xml node found");

  TranslationTable table;
  for (const auto* message = messages->first_node("message"); message;
       message = message->next_sibling("message")) {
    const auto* id = message->first_attribute("id");
    if (!id) throw std::runtime_error("No attribute found");
    table.try_emplace(Decode(id->value(), id->value_size()),
                      Decode(message->value(), message->value_size()));
  }
  return table;
}

bool LoadTranslationFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::string bytes(std::istreambuf_iterator<char>(file), {});
  TranslationTable table = ParseTranslationFile(std::move(bytes));
  ProcessTable().swap(table);
  return !ProcessTable().empty();
}

std::u16string Translate(std::u16string_view key) { return TryTranslate(key).first; }

std::pair<std::u16string, bool> TryTranslate(std::u16string_view key) {
  const auto& table = ProcessTable();
  if (const auto found = table.find(key); found != table.end()) return {found->second, true};
  return {std::u16string(key), false};
}

bool HasTranslation(std::u16string_view key) { return ProcessTable().contains(key); }

}  // namespace libi18nlite
