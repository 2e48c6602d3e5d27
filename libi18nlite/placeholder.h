#pragma once
// Placeholder substitution in message templates ("{FILE}", "{ERROR_DESC}", "{URL}", ...).

#include <string>
#include <string_view>

namespace libi18nlite {

// Replaces every occurrence of `placeholder` in `text`, scanning left to right; inserted text is not
// scanned again. An empty placeholder leaves the text unchanged.
template <class Char>
std::basic_string<Char> ReplacePlaceholder(std::basic_string_view<Char> text,
                                           std::basic_string_view<Char> placeholder,
                                           std::basic_string_view<Char> value) {
  std::basic_string<Char> result(text);
  if (placeholder.empty()) return result;
  for (auto at = result.find(placeholder); at != result.npos;
       at = result.find(placeholder, at + value.size())) {
    result.replace(at, placeholder.size(), value);
  }
  return result;
}

inline std::u16string ReplacePlaceholder(std::u16string_view text, std::u16string_view placeholder,
                                         std::u16string_view value) {
  return ReplacePlaceholder<char16_t>(text, placeholder, value);
}

inline std::string ReplacePlaceholder(std::string_view text, std::string_view placeholder,
                                      std::string_view value) {
  return ReplacePlaceholder<char>(text, placeholder, value);
}

}  // namespace libi18nlite
