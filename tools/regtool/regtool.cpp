/*
 * Carries out one registry command per call: arguments are split into positionals and switches,
 * the key name is resolved to a root and a path, and one operation reads or changes the registry
 * through scoped Key handles. Failures in syntax, registry calls and files travel as ToolError,
 * which Run turns into one ERROR line and status 1. Arguments are checked before anything is
 * changed, and a question comes before the change it asks about. Listings and exports walk subkeys
 * recursively, opening every level by its path from the root.
 */
#include "tools/regtool/regtool.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "platform/registry/registry.h"
#include "platform/registry/registry_file.h"
#include "platform/registry/registry_import.h"
#include "platform/registry/registry_value_text.h"
#include "platform/text_conversion.h"

namespace regtool {
namespace {

using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;
using platform::regfile::Section;
using platform::regfile::Value;

// A failure with the text shown after "ERROR: ".
struct ToolError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string Describe(LSTATUS status) {
  switch (status) {
    case ERROR_FILE_NOT_FOUND:
      return "The system was unable to find the specified registry key or value.";
    case ERROR_ACCESS_DENIED:
      return "Access is denied.";
    case ERROR_BADDB:
      return "The configuration registry database is corrupt.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    default:
      return "The registry call failed with error " + std::to_string(status) + ".";
  }
}

// Ends the operation by exception on any status but success. Statuses that are not failures, such
// as ERROR_NO_MORE_ITEMS at the end of an enumeration, must be handled before they get here.
void Check(LSTATUS status) {
  if (status != ERROR_SUCCESS) throw ToolError(Describe(status));
}

struct TypeName {
  DWORD type;
  std::string_view name;
};

// Used in both directions: TypeToName finds the name for a stored number, Add finds the number for
// the name given with /t. An entry added here is accepted by Add at once, so DataFromText must be
// able to build its data.
constexpr TypeName kTypes[] = {
    {REG_SZ, "REG_SZ"},         {REG_EXPAND_SZ, "REG_EXPAND_SZ"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_DWORD, "REG_DWORD"},   {REG_QWORD, "REG_QWORD"},         {REG_BINARY, "REG_BINARY"},
    {REG_NONE, "REG_NONE"},
};

// Changes ASCII letters only ('a' is 97, minus 32 gives 65, 'A'). Bytes of 128 and above pass
// through, so UTF-8 text stays intact and the locale has no influence.
std::string Upper(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
  return result;
}

std::string TypeToName(DWORD type) {
  for (const auto& entry : kTypes) {
    if (entry.type == type) return std::string(entry.name);
  }
  std::ostringstream name;
  name << "REG_0x" << std::hex << type;
  return name.str();
}

// ---- Arguments ----

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // "/V" -> "Name"; flags map to ""

  bool Has(const std::string& option) const { return options.contains(option); }
};

// Switches are known by name, so paths like /tmp/x.reg stay positional. `/s` takes a value (the
// REG_MULTI_SZ separator) only for "add".
Arguments ParseArguments(const std::vector<std::string>& args, bool separatorSwitch) {
  const std::map<std::string, bool> kSwitches = {  // name -> takes a value
      {"/V", true}, {"/VE", false}, {"/VA", false}, {"/S", separatorSwitch},
      {"/T", true}, {"/D", true},   {"/F", false},  {"/Y", false}};
  Arguments parsed;
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string name = Upper(args[i]);
    // Both -v and /v become "/V". This changes a copy, so an unknown word that starts with a dash
    // is kept as typed.
    if (!name.empty() && name[0] == '-') name[0] = '/';
    const auto known = kSwitches.find(name);
    if (known == kSwitches.end()) {
      parsed.positional.push_back(args[i]);
      continue;
    }
    // Compared after normalising, so "/v A -V B" is refused too instead of one name silently
    // winning.
    if (parsed.options.contains(name)) throw ToolError("Invalid syntax: " + args[i] + " given twice.");
    std::string value;
    if (known->second) {
      // The next argument is taken whatever it looks like: "/d /f" stores the text "/f" and does
      // not set the force flag. When nothing follows, i has already moved on, hence args[i - 1] in
      // the message.
      if (++i == args.size()) throw ToolError("Invalid syntax: " + args[i - 1] + " needs a value.");
      value = args[i];
    }
    parsed.options.emplace(name, value);
  }
  return parsed;
}

struct KeyName {
  HKEY root;
  std::u16string path;
  std::u16string full;  // as shown: HKEY_CURRENT_USER\Software\X
};

KeyName ParseKey(const std::string& text) {
  const auto split = platform::regfile::SplitRoot(Utf8ToUtf16(text));
  if (!split) throw ToolError("Invalid key name: " + text + " (use HKCU, HKLM or HKCR)");
  // Trailing backslashes are dropped, so "HKCU\" and "HKCU" both leave an empty path. Delete and
  // Import recognise a whole hive by that empty path and would miss it if a backslash remained.
  std::u16string path = split->second;
  while (path.ends_with(u'\\')) path.pop_back();
  std::u16string full(platform::regfile::RootName(split->first));
  if (!path.empty()) full += u"\\" + path;
  return {split->first, path, full};
}

// ---- Keys ----

enum class Missing { Fail, Create };

// Owns one open key handle for the length of a scope. The constructor throws if the key cannot be
// opened, so a constructed Key has a usable handle. Copying is off because two copies would close
// the same handle twice.
class Key {
 public:
  Key(HKEY root, const std::u16string& path, REGSAM access, Missing missing = Missing::Fail) {
    Check(missing == Missing::Create
              ? RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, &key_, nullptr)
              : RegOpenKeyExW(root, path.c_str(), 0, access, &key_));
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { RegCloseKey(key_); }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

std::vector<Value> ReadValues(HKEY key) {
  std::vector<Value> values;
  for (DWORD i = 0;; ++i) {
    // A value name has at most 16383 characters, plus the terminating null. The length goes in as
    // the buffer's capacity and comes back without the null, so it is set afresh on each round and
    // the string is cut to it.
    std::u16string name(16384, u'\0');
    DWORD nameLength = static_cast<DWORD>(name.size());
    DWORD type = 0;
    DWORD size = 0;
    LSTATUS status = RegEnumValueW(key, i, name.data(), &nameLength, nullptr, &type, nullptr, &size);
    if (status == ERROR_NO_MORE_ITEMS) return values;
    Check(status);
    name.resize(nameLength);
    Value value{name, false, type, std::vector<BYTE>(size)};
    // Read by name: the value may have changed since it was counted.
    status = RegQueryValueExW(key, name.c_str(), nullptr, &value.type, value.data.data(), &size);
    if (status == ERROR_FILE_NOT_FOUND) continue;
    Check(status);
    // size now holds the bytes actually read, so data that shrank between the two calls loses its
    // unused tail.
    value.data.resize(size);
    values.push_back(std::move(value));
  }
}

std::vector<std::u16string> ReadSubKeys(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    // Key names stop at 255 characters; the extra one is for the null.
    std::u16string name(256, u'\0');
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS status = RegEnumKeyExW(key, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return names;
    Check(status);
    name.resize(length);
    names.push_back(std::move(name));
  }
}

std::u16string Child(const std::u16string& path, const std::u16string& name) {
  return path.empty() ? name : path + u"\\" + name;
}

// ---- Showing values ----

void ShowValue(const Value& value, std::ostream& out) {
  out << "    " << (value.name.empty() ? "(Default)" : Utf16ToUtf8(value.name)) << "    " << TypeToName(value.type)
      << "    " << platform::regfile::DataAsText(value.type, value.data) << '\n';
}

// ---- Operations ----

bool Confirm(const std::string& question, std::istream& in, std::ostream& out) {
  out << question << " (Yes/No)? " << std::flush;
  std::string answer;
  std::getline(in, answer);
  // Only y and yes, in any case, agree. An empty line or the end of the input declines, so a
  // script without input does not overwrite or delete by accident.
  const auto upper = Upper(answer);
  return upper == "Y" || upper == "YES";
}

// The empty name is the key's default value, so /ve and no switch at all give the same result.
// Callers for which these differ must test the switches themselves, as Add does.
std::u16string ValueName(const Arguments& args) {
  if (args.Has("/V") && args.Has("/VE")) throw ToolError("Invalid syntax: /v and /ve together.");
  return args.Has("/V") ? Utf8ToUtf16(args.options.at("/V")) : u"";
}

// Prints the key and its values, then the full path of each direct subkey or, when recursive, the
// same block for each of them. A key stays open while its subkeys are visited, so open handles
// grow with the depth.
void ShowKey(HKEY root, const std::u16string& path, const std::u16string& full, bool recursive, std::ostream& out) {
  const Key key(root, path, KEY_READ);
  out << '\n' << Utf16ToUtf8(full) << '\n';
  for (const auto& value : ReadValues(key.get())) ShowValue(value, out);
  for (const auto& name : ReadSubKeys(key.get())) {
    if (recursive) {
      ShowKey(root, Child(path, name), full + u"\\" + name, true, out);
    } else {
      out << '\n' << Utf16ToUtf8(full + u"\\" + name);
    }
  }
  // Listed subkeys start with a line break instead of ending with one, so the last line is closed
  // here.
  if (!recursive) out << '\n';
}

int Query(const Arguments& args, std::ostream& out) {
  if (args.positional.size() != 1) throw ToolError("Invalid syntax: regtool query KEY [/v NAME | /ve] [/s]");
  const KeyName name = ParseKey(args.positional[0]);
  if (!args.Has("/V") && !args.Has("/VE")) {
    ShowKey(name.root, name.path, name.full, args.Has("/S"), out);
    return 0;
  }
  const Key key(name.root, name.path, KEY_READ);
  const auto valueName = ValueName(args);
  const auto values = ReadValues(key.get());
  // Searching the values already read, rather than querying by name, keeps the stored spelling:
  // asking for "name" shows "Name".
  const auto it = std::find_if(values.begin(), values.end(),
                               [&](const Value& v) { return platform::regfile::NamesEqual(v.name, valueName); });
  if (it == values.end()) throw ToolError(Describe(ERROR_FILE_NOT_FOUND));
  out << '\n' << Utf16ToUtf8(name.full) << '\n';
  ShowValue(*it, out);
  out << '\n';
  return 0;
}

// Sets one value and creates the key where needed. Without /v or /ve only the key is created,
// though type and data are still checked. Those checks come before the key is opened, so a bad
// number leaves no new key behind.
int Add(const Arguments& args, std::istream& in, std::ostream& out) {
  if (args.positional.size() != 1) {
    throw ToolError("Invalid syntax: regtool add KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]");
  }
  const KeyName name = ParseKey(args.positional[0]);
  const auto valueName = ValueName(args);
  const std::string typeName = args.Has("/T") ? Upper(args.options.at("/T")) : "REG_SZ";
  const auto type = std::find_if(std::begin(kTypes), std::end(kTypes), [&](const TypeName& t) { return t.name == typeName; });
  if (type == std::end(kTypes)) throw ToolError("Invalid type: " + typeName);
  // The default separator is two characters, a backslash and a zero, so a\0b makes two strings.
  const std::string separator = args.Has("/S") ? args.options.at("/S") : "\\0";
  if (separator.empty()) throw ToolError("Invalid separator.");
  const std::string data = args.Has("/D") ? args.options.at("/D") : "";
  std::vector<BYTE> bytes;
  try {
    bytes = platform::regfile::DataFromText(type->type, data, separator);
  } catch (const std::invalid_argument& e) {
    throw ToolError(e.what());
  }

  const Key key(name.root, name.path, KEY_ALL_ACCESS, Missing::Create);
  if (args.Has("/V") || args.Has("/VE")) {
    DWORD size = 0;
    const bool exists = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
    const std::string shown = valueName.empty() ? "(Default)" : Utf16ToUtf8(valueName);
    if (exists && !args.Has("/F") && !Confirm("Value " + shown + " exists, overwrite", in, out)) {
      out << "The operation was cancelled.\n";
      return 1;
    }
    Check(RegSetValueExW(key.get(), valueName.c_str(), 0, type->type, bytes.data(), static_cast<DWORD>(bytes.size())));
  }
  out << "The operation completed successfully.\n";
  return 0;
}

int Delete(const Arguments& args, std::istream& in, std::ostream& out) {
  if (args.positional.size() != 1) throw ToolError("Invalid syntax: regtool delete KEY [/v NAME | /ve | /va] [/f]");
  const KeyName name = ParseKey(args.positional[0]);
  const bool force = args.Has("/F");
  if (args.Has("/VA")) {
    const Key key(name.root, name.path, KEY_READ | KEY_SET_VALUE);
    if (!force && !Confirm("Delete all values under the registry key " + Utf16ToUtf8(name.full), in, out)) return 1;
    // ReadValues completes its list before the first deletion. Deleting during the enumeration
    // would shift the indexes: with A, B and C, removing index 0 moves B there, and index 1 is
    // then C.
    for (const auto& value : ReadValues(key.get())) Check(RegDeleteValueW(key.get(), value.name.c_str()));
  } else if (args.Has("/V") || args.Has("/VE")) {
    const auto valueName = ValueName(args);
    const Key key(name.root, name.path, KEY_READ | KEY_SET_VALUE);
    const std::string shown = valueName.empty() ? "(Default)" : Utf16ToUtf8(valueName);
    if (!force && !Confirm("Delete the registry value " + shown, in, out)) return 1;
    Check(RegDeleteValueW(key.get(), valueName.c_str()));
  } else {
    // An empty path would aim the tree deletion at the root itself; /f does not lift this refusal.
    if (name.path.empty()) throw ToolError("A whole hive cannot be deleted.");
    { const Key exists(name.root, name.path, KEY_READ); }
    // The key was opened and closed just above, so a missing key is reported before the user is
    // asked.
    if (!force && !Confirm("Delete the registry key " + Utf16ToUtf8(name.full), in, out)) return 1;
    Check(RegDeleteTreeW(name.root, name.path.c_str()));
  }
  out << "The operation completed successfully.\n";
  return 0;
}

// Appends a key before its subkeys, so parents precede children in the export. A key without
// values gets a section too, which lets empty keys survive a round trip.
void Collect(HKEY root, const std::u16string& path, const std::u16string& full, std::vector<Section>* sections) {
  const Key key(root, path, KEY_READ);
  sections->push_back({full, false, ReadValues(key.get())});
  for (const auto& name : ReadSubKeys(key.get())) Collect(root, Child(path, name), full + u"\\" + name, sections);
}

int Export(const Arguments& args, std::istream& in, std::ostream& out) {
  if (args.positional.size() != 2) throw ToolError("Invalid syntax: regtool export KEY FILE [/y]");
  const KeyName name = ParseKey(args.positional[0]);
  const std::string& file = args.positional[1];
  std::vector<Section> sections;
  // Collected before the file is touched, so a key that cannot be read ends the export with the
  // old file intact.
  Collect(name.root, name.path, name.full, &sections);
  if (!args.Has("/Y") && std::ifstream(file).good() && !Confirm("File " + file + " already exists. Overwrite", in, out)) {
    out << "The operation was cancelled.\n";
    return 1;
  }
  std::ofstream stream(file, std::ios::binary | std::ios::trunc);
  stream << platform::regfile::Format(sections);
  stream.close();
  // One check after closing covers opening, writing and the last flush, since a stream keeps its
  // failed state.
  if (!stream) throw ToolError("Cannot write " + file + ".");
  out << "The operation completed successfully.\n";
  return 0;
}

// Far more than any export holds; an endless input (a device, a pipe) stops here with an error
// rather than with the memory exhausted.
constexpr std::size_t kMaxImportSize = std::size_t{256} << 20;

std::string ReadImportFile(const std::string& file) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) throw ToolError("Cannot read " + file + ": it is a folder.");
  std::ifstream stream(file, std::ios::binary);
  if (!stream) throw ToolError("Cannot read " + file + ".");
  std::string text;
  char buffer[65536];
  // The last block is usually short: for 70000 bytes the first read gives 65536, the second fails
  // but counts 4464, and the third counts 0 and ends the loop.
  while (stream.read(buffer, sizeof buffer) || stream.gcount() > 0) {
    const auto count = static_cast<std::size_t>(stream.gcount());
    // Tested before appending, so the text never grows past the limit. From an endless input, 4096
    // full blocks make exactly 256 MB and the next one is refused.
    if (text.size() + count > kMaxImportSize) {
      throw ToolError(file + " is too large to be a registry file (over " + std::to_string(kMaxImportSize >> 20) +
                      " MB).");
    }
    text.append(buffer, count);
  }
  if (stream.bad()) throw ToolError("Cannot read " + file + ".");
  return text;
}

int Import(const Arguments& args, std::ostream& out) {
  if (args.positional.size() != 1) throw ToolError("Invalid syntax: regtool import FILE");
  const std::string text = ReadImportFile(args.positional[0]);
  std::vector<Section> sections;
  try {
    sections = platform::regfile::Parse(text);
  } catch (const platform::regfile::FormatError& e) {
    throw ToolError(args.positional[0] + " is not a registry file: " + e.what());
  }
  // Unknown roots and whole hives are reported by name before anything changes; the import
  // refuses them too.
  for (const auto& section : sections) {
    if (ParseKey(Utf16ToUtf8(section.path)).path.empty() && section.remove) {
      throw ToolError(args.positional[0] + ": a whole hive cannot be deleted (" + Utf16ToUtf8(section.path) + ").");
    }
  }
  // The whole list goes in with one call, so that it can succeed or fail as one change; a call per
  // section would lose that.
  Check(platform::registry::ImportSections(sections));
  out << "The operation completed successfully.\n";
  return 0;
}

constexpr std::string_view kUsage =
    "Usage:\n"
    "  regtool query  KEY [/v NAME | /ve] [/s]\n"
    "  regtool add    KEY [/v NAME | /ve] [/t TYPE] [/s SEPARATOR] [/d DATA] [/f]\n"
    "  regtool delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  regtool export KEY FILE [/y]\n"
    "  regtool import FILE\n"
    "KEY starts with HKCU, HKLM or HKCR. TYPE: REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, REG_DWORD,\n"
    "REG_QWORD, REG_BINARY, REG_NONE.\n";

}  // namespace

int Run(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
  // Without arguments the usage is an error, on err with status 1. When asked for, it is the
  // result, on out with status 0.
  if (args.empty() || args[0] == "/?" || args[0] == "-h" || args[0] == "--help") {
    (args.empty() ? err : out) << kUsage;
    return args.empty() ? 1 : 0;
  }
  const std::string operation = Upper(args[0]);
  try {
    // The operation must be known before parsing, because /s takes a value for add and is a plain
    // flag otherwise.
    const Arguments parsed = ParseArguments(args, operation == "ADD");
    if (operation == "QUERY") return Query(parsed, out);
    if (operation == "ADD") return Add(parsed, in, out);
    if (operation == "DELETE") return Delete(parsed, in, out);
    if (operation == "EXPORT") return Export(parsed, in, out);
    if (operation == "IMPORT") return Import(parsed, out);
    err << "ERROR: Invalid operation " << args[0] << ".\n" << kUsage;
    return 1;
  } catch (const ToolError& e) {
    err << "ERROR: " << e.what() << '\n';
    return 1;
  }
}

}  // namespace regtool
