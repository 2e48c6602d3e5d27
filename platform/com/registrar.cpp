/*
 * Applies a registry script in stages: Run substitutes the %KEY% replacements, the tokenizer
 * splits the resulting text, and the parser builds a tree of nodes for each root, which Register
 * or Unregister then walks. A root's block is parsed to its closing brace before that root is
 * touched, but the blocks ahead of it have been applied by then. Errors below Run travel as
 * ScriptError, which Run turns into its HRESULT.
 */
#include "platform/com/registrar.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "platform/registry/registry.h"
#include "platform/text_conversion.h"

namespace platform::com {
namespace {

// Folds only A to Z, so the comparison does not depend on the locale; other letters must match
// exactly.
char16_t Lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualNoCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

struct ScriptError {
  HRESULT hr;
};

// The type decides which member counts: text for REG_SZ, number for REG_DWORD.
struct Value {
  DWORD type = REG_NONE;
  std::u16string text;
  DWORD number = 0;
};

// One key or one `val` line. ParseKey gives each `val` node a value, which is why Register
// dereferences it unchecked; for a key, the value is its optional default.
struct Node {
  enum class Flag { kNone, kNoRemove, kForceRemove, kDelete } flag = Flag::kNone;
  bool isValue = false;  // a `val` line
  std::u16string name;
  std::optional<Value> value;
  std::vector<Node> children;
};

// Splits the replaced script into blank-separated words (braces and '=' among them, so a
// class id in braces stays one word) and quoted texts.
class Tokenizer {
 public:
  // Keeps only a view, so the text must outlive the tokenizer; Run holds it in a local string.
  explicit Tokenizer(std::u16string_view text) : text_(text) {}

  // Next token, or nullopt at the end; `quoted` tells a quoted text from a word.
  std::optional<std::u16string> Next(bool* quoted = nullptr) {
    while (pos_ < text_.size() && IsBlank(text_[pos_])) ++pos_;
    if (quoted) *quoted = false;
    if (pos_ >= text_.size()) return std::nullopt;
    const char16_t c = text_[pos_];
    if (c == u'\'') {
      if (quoted) *quoted = true;
      std::u16string out;
      for (++pos_;; ++pos_) {
        if (pos_ >= text_.size()) throw ScriptError{DISP_E_EXCEPTION};
        if (text_[pos_] != u'\'') {
          out += text_[pos_];
          continue;
        }
        // A doubled quote adds one quote and skips the second, so 'it''s' yields it's. A single
        // one ends the text.
        if (pos_ + 1 < text_.size() && text_[pos_ + 1] == u'\'') {
          out += u'\'';
          ++pos_;
          continue;
        }
        ++pos_;
        return out;
      }
    }
    // A word ends only at a blank, so {abc} is one word, and a brace that opens or closes a block
    // must stand apart.
    const std::size_t start = pos_;
    while (pos_ < text_.size() && !IsBlank(text_[pos_])) ++pos_;
    return std::u16string(text_.substr(start, pos_ - start));
  }
  std::optional<std::u16string> Peek() {
    const std::size_t saved = pos_;
    auto token = Next();
    pos_ = saved;
    return token;
  }

 private:
  static bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
  std::u16string_view text_;
  std::size_t pos_ = 0;
};

std::u16string Expect(Tokenizer& t) {
  auto token = t.Next();
  if (!token) throw ScriptError{DISP_E_EXCEPTION};
  return *token;
}

Value ParseValue(Tokenizer& t) {
  const std::u16string kind = Expect(t);
  bool quoted = false;
  auto data = t.Next(&quoted);
  // A bare brace or equals sign here means the data is missing, while a quoted one is ordinary
  // text: s '{' stores a brace and s { fails.
  if (!data || (!quoted && (*data == u"{" || *data == u"}" || *data == u"=")))
    throw ScriptError{DISP_E_EXCEPTION};
  Value v;
  if (EqualNoCase(kind, u"s")) {
    v.type = REG_SZ;
    v.text = *data;
    return v;
  }
  if (EqualNoCase(kind, u"d")) {
    const std::string digits = Utf16ToUtf8(*data);
    char* end = nullptr;
    const unsigned long long n = std::strtoull(digits.c_str(), &end, 0);
    // Empty text needs its own test, since it would otherwise convert to 0 with nothing left over.
    // Numbers too big for strtoull come back as its maximum, which the range test refuses too.
    if (digits.empty() || *end != '\0' || n > 0xFFFFFFFFull) throw ScriptError{DISP_E_EXCEPTION};
    v.type = REG_DWORD;
    v.number = static_cast<DWORD>(n);
    return v;
  }
  throw ScriptError{DISP_E_EXCEPTION};
}

std::vector<Node> ParseBlock(Tokenizer& t);

Node ParseKey(Tokenizer& t) {
  Node node;
  bool quoted = false;
  auto token = t.Next(&quoted);
  if (!token) throw ScriptError{DISP_E_EXCEPTION};
  // Keywords count only when unquoted, so a key called 'val' or 'Delete' can still be written in
  // quotes.
  if (!quoted && EqualNoCase(*token, u"val")) {
    node.isValue = true;
    node.name = Expect(t);
    if (Expect(t) != u"=") throw ScriptError{DISP_E_EXCEPTION};
    node.value = ParseValue(t);
    return node;
  }
  if (!quoted && EqualNoCase(*token, u"NoRemove")) node.flag = Node::Flag::kNoRemove;
  else if (!quoted && EqualNoCase(*token, u"ForceRemove")) node.flag = Node::Flag::kForceRemove;
  else if (!quoted && EqualNoCase(*token, u"Delete")) node.flag = Node::Flag::kDelete;
  // Without a flag the token already read is the name; after a flag the name is the next token.
  node.name = node.flag == Node::Flag::kNone ? *token : Expect(t);
  if (node.name == u"{" || node.name == u"}" || node.name == u"=") throw ScriptError{DISP_E_EXCEPTION};
  // The default value has to come before the block; both are optional.
  if (t.Peek() == u"=") {
    t.Next();
    node.value = ParseValue(t);
  }
  if (t.Peek() == u"{") {
    t.Next();
    node.children = ParseBlock(t);
  }
  return node;
}

// Keys up to the closing brace (consumed).
std::vector<Node> ParseBlock(Tokenizer& t) {
  // The caller has consumed the opening brace. ParseKey calls back here for nested blocks on the
  // same tokenizer, so each level takes exactly its own closing brace.
  std::vector<Node> nodes;
  for (;;) {
    auto next = t.Peek();
    if (!next) throw ScriptError{DISP_E_EXCEPTION};
    if (*next == u"}") {
      t.Next();
      return nodes;
    }
    nodes.push_back(ParseKey(t));
  }
}

void Check(LSTATUS status) {
  if (status != ERROR_SUCCESS) throw ScriptError{HRESULT_FROM_WIN32(static_cast<DWORD>(status))};
}

struct KeyCloser {
  void operator()(HKEY__* key) const { RegCloseKey(key); }
};
using UniqueKey = std::unique_ptr<HKEY__, KeyCloser>;

// A null name sets the key's default value.
void SetValue(HKEY key, const char16_t* name, const Value& v) {
  if (v.type == REG_SZ) {
    // The size is in bytes and includes the terminator: "ab" is stored as (2 + 1) * 2 = 6 bytes.
    Check(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.text.c_str()),
                         static_cast<DWORD>((v.text.size() + 1) * sizeof(char16_t))));
  } else {
    Check(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v.number),
                         sizeof v.number));
  }
}

void Register(HKEY parent, const std::vector<Node>& nodes) {
  for (const Node& node : nodes) {
    if (node.isValue) {
      SetValue(parent, node.name.c_str(), *node.value);
      continue;
    }
    if (node.flag == Node::Flag::kForceRemove || node.flag == Node::Flag::kDelete) {
      // Runs before the key is created, so nothing from an earlier registration survives below it.
      // A key that does not exist yet is no error.
      const LSTATUS status = RegDeleteTreeW(parent, node.name.c_str());
      if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) Check(status);
      // A Delete key is not created again, and its value and children are ignored.
      if (node.flag == Node::Flag::kDelete) continue;
    }
    HKEY raw;
    Check(RegCreateKeyExW(parent, node.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_ALL_ACCESS, nullptr, &raw, nullptr));
    // Owns the handle through the recursion, so it is closed even when a child throws.
    UniqueKey key(raw);
    if (node.value) SetValue(key.get(), nullptr, *node.value);
    Register(key.get(), node.children);
  }
}

void Unregister(HKEY parent, const std::vector<Node>& nodes) {
  for (const Node& node : nodes) {
    if (node.isValue) {
      const LSTATUS status = RegDeleteValueW(parent, node.name.c_str());
      if (status != ERROR_FILE_NOT_FOUND) Check(status);
      continue;
    }
    // Deleting the tree takes the children along, so only NoRemove keys need a walk through their
    // block.
    if (node.flag != Node::Flag::kNoRemove) {
      const LSTATUS status = RegDeleteTreeW(parent, node.name.c_str());
      if (status != ERROR_FILE_NOT_FOUND) Check(status);
      continue;
    }
    HKEY raw;
    if (RegOpenKeyExW(parent, node.name.c_str(), 0, KEY_ALL_ACCESS, &raw) != ERROR_SUCCESS) continue;
    UniqueKey key(raw);
    Unregister(key.get(), node.children);
  }
}

}  // namespace

HRESULT Registrar::AddReplacement(std::u16string_view key, std::u16string_view item) {
  // An empty key could never be matched, because %% stands for a percent sign.
  if (key.empty()) return E_INVALIDARG;
  replacements_.emplace_back(key, item);
  return S_OK;
}

HRESULT Registrar::Run(std::u16string_view script, bool doRegister, bool perUser) {
  try {
    std::u16string text;
    for (std::size_t i = 0; i < script.size(); ++i) {
      if (script[i] != u'%') {
        text += script[i];
        continue;
      }
      const std::size_t end = script.find(u'%', i + 1);
      if (end == std::u16string_view::npos) return DISP_E_EXCEPTION;
      const std::u16string_view key = script.substr(i + 1, end - i - 1);
      // Continues after the closing percent sign: in "%A%x", i is 0 and end is 2, the key is "A",
      // and the loop's increment moves on to the x at 3.
      i = end;
      if (key.empty()) {
        text += u'%';
        continue;
      }
      const std::u16string* found = nullptr;
      for (const auto& [name, item] : replacements_) {
        // The search goes on after a match, so the last replacement added for a key wins.
        if (EqualNoCase(name, key)) found = &item;
      }
      if (!found) return DISP_E_EXCEPTION;
      // The inserted text is not searched for percent signs again.
      text += *found;
    }

    Tokenizer t(text);
    while (auto rootName = t.Next()) {
      HKEY root;
      std::u16string_view under;
      if (EqualNoCase(*rootName, u"HKCR") || EqualNoCase(*rootName, u"HKEY_CLASSES_ROOT")) {
        root = perUser ? HKEY_CURRENT_USER : HKEY_CLASSES_ROOT;
        if (perUser) under = u"Software\\Classes";
      } else if (EqualNoCase(*rootName, u"HKCU") || EqualNoCase(*rootName, u"HKEY_CURRENT_USER")) {
        root = HKEY_CURRENT_USER;
      } else if (EqualNoCase(*rootName, u"HKLM") || EqualNoCase(*rootName, u"HKEY_LOCAL_MACHINE")) {
        root = HKEY_LOCAL_MACHINE;
      } else {
        return DISP_E_EXCEPTION;
      }
      if (Expect(t) != u"{") return DISP_E_EXCEPTION;
      const std::vector<Node> nodes = ParseBlock(t);
      // An empty block changes nothing; even the per-user base key is not created.
      if (nodes.empty()) continue;
      HKEY raw;
      const std::u16string base(under);
      // Registering creates the base key if needed. When removing, a base that cannot be opened
      // skips this root's block, and the script goes on with the next root.
      if (doRegister) {
        Check(RegCreateKeyExW(root, base.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &raw, nullptr));
      } else if (RegOpenKeyExW(root, base.c_str(), 0, KEY_ALL_ACCESS, &raw) != ERROR_SUCCESS) {
        continue;
      }
      UniqueKey key(raw);
      if (doRegister) Register(key.get(), nodes);
      else Unregister(key.get(), nodes);
    }
    return S_OK;
  } catch (const ScriptError& e) {
    return e.hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace platform::com
