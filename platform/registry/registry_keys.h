#pragma once
// The keys of one hive in memory (registry internal): paths relative to the hive's root, ordered
// so that a key's descendants follow it, each with its values.

#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry/registry_file.h"

namespace platform::registry {

using platform::regfile::Section;
using platform::regfile::Value;

// Orders key paths without regard to case, with "\" below every other character so that a key's
// descendants follow it directly: "A", "A\B", "A\C", "A B".
struct PathLess {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const {
    // Paths in a hive share long prefixes: pass over the equal part before folding anything.
    auto [x, y] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
    for (; x != a.end() && y != b.end(); ++x, ++y) {
      if (Rank(*x) != Rank(*y)) return Rank(*x) < Rank(*y);
    }
    return x == a.end() && y != b.end();
  }
  static char32_t Rank(char16_t c) { return c == u'\\' ? 0 : char32_t{regfile::FoldCase(c)} + 1; }
};

struct KeyData {
  std::vector<Value> values;
};

// Paths relative to the hive's root; the root itself is "" and always present.
using KeyMap = std::map<std::u16string, KeyData, PathLess>;

// Windows' limits: 255 characters a key name, 16,383 a value name, 512 levels. Longer names and
// deeper paths are refused, from callers and from files alike.
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;
constexpr std::size_t kMaxDepth = 512;

// "" for a key right below the root.
std::u16string ParentPath(std::u16string_view path);
// Whether `path` lies anywhere below `ancestor` ("" is the root).
bool IsBelow(std::u16string_view path, std::u16string_view ancestor);
bool IsValidDepth(std::u16string_view path);
// Names the text file can carry: no line breaks, whole UTF-16 (the file is UTF-8).
bool IsStorableName(std::u16string_view name);
// Key names joined by "\", as callers and imports give them: none empty, too long or unstorable.
bool IsValidKeyNames(std::u16string_view path);

// Creates the key and its missing ancestors; the key, and whether it was new.
std::pair<KeyMap::iterator, bool> EnsureKey(KeyMap& keys, std::u16string_view path);

// Where the key's descendants start (if it has any).
KeyMap::const_iterator FirstBelow(const KeyMap& keys, std::u16string_view path);
bool HasSubKeys(const KeyMap& keys, std::u16string_view path);

// Removes the key's values and everything below it, and the key too unless `keepKey`.
void EraseTree(KeyMap& keys, std::u16string_view path, bool keepKey);

// Value names ignore case and keep it.
Value* FindValue(std::vector<Value>& values, std::u16string_view name);
void SetValue(std::vector<Value>& values, Value value);
void EraseValue(std::vector<Value>& values, std::u16string_view name);
// A name with its case folded, for indexes.
std::u16string Folded(std::u16string_view name);

// Applies one section of a file to the keys of its hive, taking its values. A key may hold
// thousands of values, so then each one is found through an index rather than by a scan.
void Apply(KeyMap& keys, std::u16string_view path, Section&& section);

}  // namespace platform::registry
