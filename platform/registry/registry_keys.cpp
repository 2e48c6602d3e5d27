/*
 * Edits one hive's ordered key map under two rules: the root and every ancestor of a key are
 * present, and a key's descendants directly follow it. EnsureKey keeps the first by adding missing
 * parents, EraseTree by removing whole subtrees; the second lets both EraseTree and HasSubKeys
 * start at FirstBelow and stop at the first key outside. Apply merges a file's section on top of
 * these. None of the editing functions validates names or depth, so that has to happen before
 * them, as CheckAll does for imports.
 */
#include "platform/registry/registry_keys.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

namespace platform::registry {

using platform::regfile::FoldCase;
using platform::regfile::NamesEqual;

std::u16string ParentPath(std::u16string_view path) {
  const auto slash = path.rfind(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? std::u16string_view{} : path.substr(0, slash));
}

bool IsBelow(std::u16string_view path, std::u16string_view ancestor) {
  if (ancestor.empty()) return !path.empty();
  // The separator test keeps siblings apart: "AB\C" starts with "A" but is not below it. A path is
  // not below itself.
  return path.size() > ancestor.size() && path[ancestor.size()] == u'\\' &&
         NamesEqual(path.substr(0, ancestor.size()), ancestor);
}

bool IsValidDepth(std::u16string_view path) {
  // Separators are one fewer than levels, so 511 of them make the 512 levels still accepted.
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), u'\\')) < kMaxDepth;
}

bool IsStorableName(std::u16string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    if (c == u'\r' || c == u'\n' || (c >= 0xDC00 && c <= 0xDFFF)) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == name.size() || name[i + 1] < 0xDC00 || name[i + 1] > 0xDFFF) return false;
      // Skips the low half of a valid pair, so a low surrogate met by the check above is always a
      // stray one.
      ++i;
    }
  }
  return true;
}

bool IsValidKeyNames(std::u16string_view path) {
  // Running while `start` equals the size makes a trailing "\" yield an empty last name, which is
  // refused; so is an empty path.
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find(u'\\', start), path.size());
    const auto name = path.substr(start, end - start);
    if (name.empty() || name.size() > kMaxKeyName || !IsStorableName(name)) return false;
    start = end + 1;
  }
  return true;
}

std::pair<KeyMap::iterator, bool> EnsureKey(KeyMap& keys, std::u16string_view path) {
  // Hive files list keys in the map's order: then the key goes last, and as every key's
  // ancestors are in the map, its parent is there when the last key is the parent or below it.
  if (const auto last = keys.empty() ? keys.end() : std::prev(keys.end());
      last != keys.end() && PathLess{}(last->first, path)) {
    const auto slash = path.rfind(u'\\');
    const auto parent = slash == std::u16string_view::npos ? std::u16string_view{} : path.substr(0, slash);
    // With "A\B\C" last, "A\D" can be appended at once, since "A\B\C" being there proves its
    // parent "A" is.
    if (NamesEqual(last->first, parent) || IsBelow(last->first, parent)) {
      return {keys.emplace_hint(keys.end(), path, KeyData{}), true};
    }
  }
  const auto it = keys.lower_bound(path);
  if (it != keys.end() && NamesEqual(it->first, path)) return {it, false};
  // The parent sorts before the key, so `it` stays the place to insert the key.
  if (!path.empty()) EnsureKey(keys, ParentPath(path));
  // Inserting the ancestors leaves `it` valid, because map iterators survive insertions.
  return {keys.emplace_hint(it, path, KeyData{}), true};
}

KeyMap::const_iterator FirstBelow(const KeyMap& keys, std::u16string_view path) {
  // Skipping the first entry relies on the root being present; for other paths the key itself may
  // be missing.
  return path.empty() ? std::next(keys.begin()) : keys.upper_bound(path);
}

bool HasSubKeys(const KeyMap& keys, std::u16string_view path) {
  const auto it = FirstBelow(keys, path);
  return it != keys.end() && IsBelow(it->first, path);
}

// The key must exist: `at` throws for a missing one, and erasing the end iterator is undefined.
// The root is only ever emptied, even without `keepKey`.
void EraseTree(KeyMap& keys, std::u16string_view path, bool keepKey) {
  auto it = FirstBelow(keys, path);
  while (it != keys.end() && IsBelow(it->first, path)) it = keys.erase(it);
  if (keepKey || path.empty()) {
    keys.at(std::u16string(path)).values.clear();
  } else {
    keys.erase(keys.find(path));
  }
}

// The pointer lasts only until the vector grows or loses a value.
Value* FindValue(std::vector<Value>& values, std::u16string_view name) {
  const auto it = std::find_if(values.begin(), values.end(), [&](const Value& v) { return NamesEqual(v.name, name); });
  return it == values.end() ? nullptr : &*it;
}

void SetValue(std::vector<Value>& values, Value value) {
  if (Value* existing = FindValue(values, value.name)) {
    existing->type = value.type;  // the name keeps the case it was first written with
    existing->data = std::move(value.data);
    return;
  }
  values.push_back(std::move(value));
}

void EraseValue(std::vector<Value>& values, std::u16string_view name) {
  std::erase_if(values, [&](const Value& v) { return NamesEqual(v.name, name); });
}

std::u16string Folded(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = FoldCase(c);
  return folded;
}

void Apply(KeyMap& keys, std::u16string_view path, Section&& section) {
  if (section.remove) {
    if (keys.contains(path)) EraseTree(keys, path, false);
    return;
  }
  // The reference holds throughout, as nothing below adds or erases keys.
  auto& values = EnsureKey(keys, path).first->second.values;
  // Most keys hold a few values: a scan finds them sooner than an index is built.
  constexpr std::size_t kScanned = 32;
  if (values.size() + section.values.size() <= kScanned) {
    values.reserve(values.size() + section.values.size());
    for (auto& value : section.values) {
      if (value.remove) {
        EraseValue(values, value.name);
      } else {
        SetValue(values, std::move(value));
      }
    }
    return;
  }
  // Maps folded names to places in `values`, and must match it after every step because later
  // entries may set or remove what earlier ones added.
  std::unordered_map<std::u16string, std::size_t> positions;
  const auto index = [&] {
    positions.clear();
    for (std::size_t i = 0; i < values.size(); ++i) positions.emplace(Folded(values[i].name), i);
  };
  index();
  for (auto& value : section.values) {
    auto folded = Folded(value.name);
    const auto it = positions.find(folded);
    if (value.remove) {
      if (it == positions.end()) continue;
      values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
      // Erasing moves every later value down one place, so all positions after it are stale.
      index();
    } else if (it != positions.end()) {
      values[it->second].type = value.type;
      values[it->second].data = std::move(value.data);
    } else {
      // The size before the push is the new value's place.
      positions.emplace(std::move(folded), values.size());
      values.push_back(std::move(value));
    }
  }
}

}  // namespace platform::registry
