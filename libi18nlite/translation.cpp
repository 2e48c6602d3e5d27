#include "libi18nlite/translation.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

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

}  // namespace

TranslationTable ParseTranslationFile(std::string bytes) {
  // The whole file must be UTF-8. It is parsed as UTF-8, not as UTF-16: RapidXML classifies wide
  // characters by their low byte, so a character such as U+4E3C would read as '<'.
  if (const auto bad = utf8::find_invalid(bytes.begin(), bytes.end()); bad != bytes.end())
    throw utf8::invalid_utf8(static_cast<utf8::uint8_t>(*bad));
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.erase(0, 3);  // RapidXML skips a second one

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
