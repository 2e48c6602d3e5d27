/*
 * Operations on a hive held as an ordered map from key path to key data, with the root key under
 * the empty path. They rely on two rules: the map's order puts everything below a key directly
 * after it, and a key is added only together with its missing parents. Apply merges one parsed
 * section into the map through these functions.
 */
#include "platform/registry_keys.h"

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

// The backslash test keeps "Software" from counting as below "Soft". A path is not below itself.
bool IsBelow(std::u16string_view path, std::u16string_view ancestor) {
  if (ancestor.empty()) return !path.empty();
  return path.size() > ancestor.size() && path[ancestor.size()] == u'\\' &&
         NamesEqual(path.substr(0, ancestor.size()), ancestor);
}

bool IsValidDepth(std::u16string_view path) {
  // "A\\B" has one backslash but two levels, so "less than" allows exactly kMaxDepth levels.
  return static_cast<std::size_t>(std::count(path.begin(), path.end(), u'\\')) < kMaxDepth;
}

// Adds missing parents first, by recursion that ends at an existing key or the root. True means
// the key is new.
bool EnsureKey(KeyMap& keys, const std::u16string& path) {
  if (keys.contains(path)) return false;
  if (!path.empty()) EnsureKey(keys, ParentPath(path));
  keys.emplace(path, KeyData{});
  return true;
}

KeyMap::const_iterator FirstBelow(const KeyMap& keys, std::u16string_view path) {
  // The empty path sorts first, so its successor starts the subtree; the root entry must therefore
  // exist.
  return path.empty() ? std::next(keys.begin()) : keys.upper_bound(path);
}

bool HasSubKeys(const KeyMap& keys, std::u16string_view path) {
  const auto it = FirstBelow(keys, path);
  return it != keys.end() && IsBelow(it->first, path);
}

// Needs the key to exist. The root entry itself is never removed, only emptied.
void EraseTree(KeyMap& keys, std::u16string_view path, bool keepKey) {
  auto it = FirstBelow(keys, path);
  while (it != keys.end() && IsBelow(it->first, path)) it = keys.erase(it);
  if (keepKey || path.empty()) {
    keys.at(std::u16string(path)).values.clear();
  } else {
    keys.erase(keys.find(path));
  }
}

// The pointer goes into the vector and is good only until that changes.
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

void Apply(KeyMap& keys, const std::u16string& path, const Section& section) {
  if (section.remove) {
    // Deleting a key that is not there is no error.
    if (keys.contains(path)) EraseTree(keys, path, false);
    return;
  }
  EnsureKey(keys, path);
  auto& values = keys.find(path)->second.values;
  // Finds values by folded name without a linear search for each line of the section.
  std::unordered_map<std::u16string, std::size_t> positions;
  const auto index = [&] {
    positions.clear();
    for (std::size_t i = 0; i < values.size(); ++i) positions.emplace(Folded(values[i].name), i);
  };
  index();
  for (const auto& value : section.values) {
    auto folded = Folded(value.name);
    const auto it = positions.find(folded);
    if (value.remove) {
      if (it == positions.end()) continue;
      values.erase(values.begin() + static_cast<std::ptrdiff_t>(it->second));
      // Erasing moved the later values down by one, so their stored positions are stale.
      index();
    } else if (it != positions.end()) {
      values[it->second].type = value.type;
      values[it->second].data = value.data;
    } else {
      // Must precede push_back: the size before it is the new value's position.
      positions.emplace(std::move(folded), values.size());
      values.push_back(value);
    }
  }
}

}  // namespace platform::registry
