#pragma once
// The process-wide translation table: user-visible texts by key. Keys are identifiers such as
// "IDS_FTP_UPLOADER_SUCCESS" or English texts themselves; a key with no translation reads as itself.
//
// Threads: the table is filled by LoadTranslationFile before any window or worker exists and only
// read afterwards, so lookups need no lock and may run on any thread. Loading while others read is
// not allowed.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace libi18nlite {

using TranslationTable = std::map<std::u16string, std::u16string, std::less<>>;

// Parses the bytes of a translation file (UTF-8 XML: language/messages/message id="key"). Keys and
// texts are unescaped once (\" \' \\ \n \r \t; a backslash before anything else drops both
// characters, a trailing one is dropped); the first message of a key wins. Throws on failure:
// "No xml node found", "No attribute found", the XML parser's errors or the UTF-8 errors.
TranslationTable ParseTranslationFile(std::string bytes);

// Replaces the process table with the file's messages and says whether it now holds any. An
// unreadable file reads as empty. On failure the previous table stays and the exception of
// ParseTranslationFile propagates.
bool LoadTranslationFile(const std::filesystem::path& path);

// The text for `key`, or `key` itself.
std::u16string Translate(std::u16string_view key);
// As Translate, plus whether the key was in the table.
std::pair<std::u16string, bool> TryTranslate(std::u16string_view key);
bool HasTranslation(std::u16string_view key);

// The translator policy of the auto-translating dialogs: no state, forwards to the process table.
class CDefaultTranslator {
 public:
  std::u16string Translate(std::u16string_view key) const { return libi18nlite::Translate(key); }
  bool HasTranslation(std::u16string_view key) const { return libi18nlite::HasTranslation(key); }
};

}  // namespace libi18nlite
