/*
 * Serves registry calls from hives held as key maps, with HKEY_CLASSES_ROOT able to draw on more
 * than one hive. A handle resolves to a root, a path and rights; Locations turns root and path
 * into places in hives, and Look gathers the copies found there. Reads answer from those copies,
 * the first one taking precedence. Changes pick one location and go through ModifyHive, whose
 * callback tests the key again because the earlier look may be outdated by then. Fail is relied on
 * not to return, and the calls that use it run inside Guard.
 */
#include "platform/registry/registry.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/log/trivial.hpp>

#include "platform/handle_table.h"
#include "platform/registry/registry_error.h"
#include "platform/registry/registry_hive_cache.h"
#include "platform/registry/registry_keys.h"
#include "platform/registry/registry_locations.h"
#include "platform/registry/registry_watcher.h"

namespace {

namespace fs = std::filesystem;
using namespace platform::registry;
using platform::regfile::NamesEqual;

// ---- Keys as callers see them: handles, and HKEY_CLASSES_ROOT over two hives ----

// One copy of a key found on disk; `hive` keeps `key` alive.
struct Copy {
  Location location;
  std::shared_ptr<const KeyMap> hive;
  const KeyData* key;
};

// The copies of one key, in the order of Locations.
struct View {
  std::vector<Copy> copies;
  // Can be true while `copies` is empty, namely for a root with nothing stored, so test `copies`
  // before using its front.
  bool exists = false;
};

// Takes a snapshot: the maps are shared, not copied, and each stays alive through its Copy. Hives
// without the key are skipped, so one copy may come from either hive.
View Look(HKEY root, std::u16string_view path) {
  View view;
  for (auto& location : Locations(root, path)) {
    auto hive = LoadHive(location.hive);
    const auto it = hive->find(location.path);
    if (it == hive->end()) continue;
    view.copies.push_back({std::move(location), std::move(hive), &it->second});
  }
  // The roots exist even before anything was written to them.
  view.exists = !view.copies.empty() || path.empty();
  return view;
}

// The values callers see, a user's value hiding the machine's of the same name.
std::vector<const Value*> MergedValues(const View& view) {
  // The pointers lead into the hives held by `view`, which must outlive the result. With A, B in
  // the first copy and B, C in the second, the list is A, B, C, the B being the first copy's.
  std::vector<const Value*> values;
  std::unordered_set<std::u16string> seen;
  for (const auto& copy : view.copies) {
    for (const auto& value : copy.key->values) {
      // A lone copy has nothing to hide, so the test short-circuits and no name is folded or
      // stored.
      if (view.copies.size() == 1 || seen.insert(Folded(value.name)).second) values.push_back(&value);
    }
  }
  return values;
}

// The names of a key's sub-keys in the hive's order (sorted without regard to case).
std::vector<std::u16string> SubKeyNames(const KeyMap& keys, const std::u16string& path) {
  std::vector<std::u16string> names;
  // Skips the parent and its separator; a root path has no separator. For "Software" skip is 9:
  // "Software\Foo" has no further "\" and yields "Foo", while "Software\Foo\Bar" has one at 12 and
  // is passed over as a deeper key.
  const std::size_t skip = path.empty() ? 0 : path.size() + 1;
  // Stopping at the first key that is not below `path` relies on the map's order keeping all
  // descendants together.
  for (auto it = FirstBelow(keys, path); it != keys.end() && IsBelow(it->first, path); ++it) {
    if (it->first.find(u'\\', skip) == std::u16string::npos) names.push_back(it->first.substr(skip));
  }
  return names;
}

// Enumeration asks once per index, so the last answer is kept while the hives stay the same.
const std::vector<std::u16string>& MergedSubKeys(HKEY root, const std::u16string& path) {
  struct Last {
    HKEY root = nullptr;
    std::u16string path;
    std::vector<std::shared_ptr<const KeyMap>> hives;
    std::vector<std::u16string> names;
  };
  // One cache per thread needs no lock. The returned reference is overwritten by the next call on
  // the same thread that asks for something else, so use it before calling again.
  thread_local Last last;
  const auto locations = Locations(root, path);
  std::vector<std::shared_ptr<const KeyMap>> hives;
  for (const auto& location : locations) hives.push_back(LoadHive(location.hive));
  // Hives are compared by pointer. Since `last` still owns the old maps, a newly loaded map cannot
  // reuse one of their addresses and pass for unchanged.
  if (last.root == root && last.path == path && last.hives == hives) return last.names;

  std::vector<std::u16string> names;
  for (std::size_t i = 0; i < locations.size(); ++i) {
    auto more = SubKeyNames(*hives[i], locations[i].path);
    std::vector<std::u16string> merged;
    merged.reserve(names.size() + more.size());
    // Both are sorted; on equal names the user's (first) spelling stays.
    std::set_union(std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()),
                   std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()),
                   std::back_inserter(merged), PathLess{});
    names = std::move(merged);
  }
  last = {root, path, std::move(hives), std::move(names)};
  return last.names;
}

// Where a change to an existing key goes: the user's copy of a class key when there is one,
// else the machine's, as Windows does.
Location WriteLocation(HKEY root, std::u16string_view path) {
  // The choice is made before the hive is modified, so the callback passed to ModifyHive must
  // check again that the key is there.
  const View view = Look(root, path);
  if (!view.copies.empty()) return view.copies.front().location;
  if (!view.exists) Fail(ERROR_KEY_DELETED);
  return Locations(root, path).back();
}

// Holds a path, not a pointer to key data, so every use looks the key up afresh. A handle to a
// deleted key therefore starts to fail, and works again if a key is created at the same path.
struct KeyHandle {
  HKEY root;
  std::u16string path;
  REGSAM access;
};

bool IsPredefined(HKEY key) {
  return key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE;
}

// Open keys; the predefined roots are no entries of it.
class KeyHandles {
 public:
  HKEY Add(KeyHandle handle) { return table_.Add(std::move(handle)); }

  // Predefined roots get an empty path and full rights without a table lookup. The result is a
  // value of the caller's own, so closing the key meanwhile does not disturb a call in progress.
  KeyHandle Find(HKEY key) {
    if (IsPredefined(key)) return {key, u"", KEY_ALL_ACCESS};
    auto handle = table_.Find(key);
    if (!handle) Fail(ERROR_INVALID_HANDLE);
    return std::move(*handle);
  }

  bool Remove(HKEY key) { return table_.Remove(key); }

 private:
  platform::HandleTable<HKEY, KeyHandle> table_;
};

KeyHandles& Handles() {
  // Created on first use and deliberately left undestroyed, so destructors of other static objects
  // can still close their keys at exit.
  static auto* table = new KeyHandles;
  return *table;
}

// `base` with `subKey` appended; a trailing "\" is allowed, a leading one or an empty name not.
std::u16string JoinPath(std::u16string_view base, const char16_t* subKey) {
  // Null, "" and a lone "\" all mean `base` itself. With base "Software", "Foo\" gives
  // "Software\Foo".
  std::u16string_view sub = subKey == nullptr ? std::u16string_view{} : std::u16string_view(subKey);
  if (sub.ends_with(u'\\')) sub.remove_suffix(1);
  if (sub.empty()) return std::u16string(base);
  if (!IsValidKeyNames(sub)) Fail(ERROR_INVALID_PARAMETER);
  std::u16string path(base);
  if (!path.empty()) path += u'\\';
  path += sub;
  // Depth is checked on the joined path, as a short sub-path can still be too deep below a deep
  // base.
  if (!IsValidDepth(path)) Fail(ERROR_INVALID_PARAMETER);
  return path;
}

void Require(const KeyHandle& handle, REGSAM rights) {
  // All requested bits must be present, not just one: a handle with KEY_SET_VALUE (2) asked for
  // that and KEY_CREATE_SUB_KEY (4) compares 2 with 6 and is denied.
  if ((handle.access & rights) != rights) Fail(ERROR_ACCESS_DENIED);
}

// Opening for writing fails at once where the hive cannot be written, as on Windows.
void CheckWriteAccess(HKEY root, REGSAM access) {
  // Under HKEY_CLASSES_ROOT the hive depends on the key and is chosen at the time of the change,
  // so there is no single hive to test here.
  if ((access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY)) == 0 || root == HKEY_CLASSES_ROOT) return;
  CheckWritable(root == HKEY_CURRENT_USER ? Hive::User : Hive::Machine);
}

void RequireExists(KeyMap& keys, const std::u16string& path) {
  if (!keys.contains(path)) Fail(ERROR_KEY_DELETED);
}

// A null buffer asks for the size, and a null size as well is fine for callers that want just the
// type. For 10 bytes and room for 4, `size` becomes 10, the buffer stays untouched and
// ERROR_MORE_DATA is returned.
LSTATUS CopyData(const std::vector<BYTE>& data, BYTE* buffer, DWORD* size) {
  const auto needed = static_cast<DWORD>(data.size());
  if (buffer == nullptr) {
    if (size != nullptr) *size = needed;
    return ERROR_SUCCESS;
  }
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  // `size` is both input and output, so the room must be read before it is overwritten.
  const DWORD room = *size;
  *size = needed;
  if (room < needed) return ERROR_MORE_DATA;
  std::copy(data.begin(), data.end(), buffer);
  return ERROR_SUCCESS;
}

// Copies a name with its NUL; `length` counts characters, in: room, out: the name without NUL.
LSTATUS CopyName(std::u16string_view name, char16_t* buffer, DWORD* length) {
  if (buffer == nullptr || length == nullptr) return ERROR_INVALID_PARAMETER;
  // "Path" needs room for 5 and reports 4. Unlike CopyData, a name that does not fit leaves
  // `length` as it was, so the caller is not told the size needed.
  if (*length < name.size() + 1) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buffer);
  buffer[name.size()] = u'\0';
  *length = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, DWORD /*options*/, REGSAM access, HKEY* result) {
  return Guard([&]() -> LSTATUS {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const KeyHandle base = Handles().Find(key);
    const auto path = JoinPath(base.path, subKey);
    if (IsPredefined(key) && path.empty()) {  // Windows hands back the predefined key itself
      *result = key;
      return ERROR_SUCCESS;
    }
    if (!Look(base.root, path).exists) {
      // Tells a missing sub-key from a handle whose own key has been deleted; a root cannot be
      // deleted, so it needs no second look.
      return base.path.empty() || Look(base.root, base.path).exists ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    }
    // Both WOW64 views lead to the same keys here, so the flags are dropped and not stored with
    // the handle.
    access &= ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    // Must precede Add: a failure then leaves no handle behind and `result` null.
    CheckWriteAccess(base.root, access);
    *result = Handles().Add({base.root, path, access});
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, DWORD /*reserved*/, char16_t* /*keyClass*/,
                        DWORD /*options*/, REGSAM access, void* /*security*/, HKEY* result,
                        DWORD* disposition) {
  return Guard([&]() -> LSTATUS {
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    const KeyHandle base = Handles().Find(key);
    const auto path = JoinPath(base.path, subKey);
    access &= ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    bool created = false;
    if (!Look(base.root, path).exists) {
      // The right to create is asked for just when the key is missing; opening an existing one
      // does not need it.
      Require(base, KEY_CREATE_SUB_KEY);
      // Keeps a handle to a deleted key from bringing that key back. With an empty `subKey` both
      // paths are the same, and the call ends here too.
      if (!Look(base.root, base.path).exists) Fail(ERROR_KEY_DELETED);
      // New keys under HKEY_CLASSES_ROOT go to the machine's classes, as on Windows.
      const Location target = Locations(base.root, path).back();
      // `created` comes from the change itself, not from the look above, so a key added by someone
      // else in between is reported as opened.
      ModifyHive(target.hive, [&](KeyMap& keys) { created = EnsureKey(keys, target.path).second; });
    }
    CheckWriteAccess(base.root, access);
    *result = Handles().Add({base.root, path, access});
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY key) {
  if (IsPredefined(key)) return ERROR_SUCCESS;
  return Handles().Remove(key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, DWORD* /*reserved*/, DWORD* type, BYTE* data,
                         DWORD* dataSize) {
  return Guard([&]() -> LSTATUS {
    const KeyHandle handle = Handles().Find(key);
    Require(handle, KEY_QUERY_VALUE);
    if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
    const View view = Look(handle.root, handle.path);
    if (!view.exists) return ERROR_KEY_DELETED;
    const Value* value = nullptr;
    // The fallback works per value: a name absent from the first copy is still searched for in the
    // next. A null `name` stands for the value with the empty name.
    for (const auto& copy : view.copies) {
      const auto& values = copy.key->values;
      const auto it = std::find_if(values.begin(), values.end(),
                                   [&](const Value& v) { return NamesEqual(v.name, name == nullptr ? u"" : name); });
      if (it != values.end()) {
        value = &*it;
        break;
      }
    }
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    // Set before the data is copied, so the type is known even when the buffer proves too small.
    if (type != nullptr) *type = value->type;
    return CopyData(value->data, data, dataSize);
  });
}

LSTATUS RegSetValueExW(HKEY key, const char16_t* name, DWORD /*reserved*/, DWORD type, const BYTE* data,
                       DWORD dataSize) {
  return Guard([&]() -> LSTATUS {
    const KeyHandle handle = Handles().Find(key);
    Require(handle, KEY_SET_VALUE);
    Value value{name == nullptr ? u"" : name, false, type, {}};
    // Null data with size 0 is allowed and stores an empty value.
    if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
    if (value.name.size() > kMaxValueName || !IsStorableName(value.name)) return ERROR_INVALID_PARAMETER;
    if (data != nullptr) value.data.assign(data, data + dataSize);
    const Location target = WriteLocation(handle.root, handle.path);
    // The callback moves `value` away, so it can run just once. RequireExists comes first because
    // the result of find is dereferenced unchecked.
    ModifyHive(target.hive, [&](KeyMap& keys) {
      RequireExists(keys, target.path);
      SetValue(keys.find(target.path)->second.values, std::move(value));
    });
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValueW(HKEY key, const char16_t* name) {
  return Guard([&]() -> LSTATUS {
    const KeyHandle handle = Handles().Find(key);
    Require(handle, KEY_SET_VALUE);
    const std::u16string_view valueName = name == nullptr ? u"" : name;
    // One copy is changed, the same that RegSetValueExW would write. If the user's copy lacks the
    // name, the call fails even where a query finds it in the machine's; once the user's is
    // erased, the machine's shows again.
    const Location target = WriteLocation(handle.root, handle.path);
    ModifyHive(target.hive, [&](KeyMap& keys) {
      RequireExists(keys, target.path);
      auto& values = keys.find(target.path)->second.values;
      if (!FindValue(values, valueName)) Fail(ERROR_FILE_NOT_FOUND);
      EraseValue(values, valueName);
    });
    return ERROR_SUCCESS;
  });
}

// As on Windows, the rights `key` was opened with do not matter: deleting opens the sub-key anew.
LSTATUS RegDeleteKeyW(HKEY key, const char16_t* subKey) {
  return Guard([&]() -> LSTATUS {
    if (subKey == nullptr) return ERROR_INVALID_PARAMETER;
    const KeyHandle base = Handles().Find(key);
    const auto path = JoinPath(base.path, subKey);
    // An empty `subKey` deletes the handle's own key, but a root is refused.
    if (path.empty()) return ERROR_ACCESS_DENIED;
    const View view = Look(base.root, path);
    if (view.copies.empty()) return ERROR_FILE_NOT_FOUND;
    // Deletes the first copy alone; a machine's copy underneath then becomes visible and takes
    // another call to remove.
    const Location target = view.copies.front().location;
    ModifyHive(target.hive, [&](KeyMap& keys) {
      if (!keys.contains(target.path)) Fail(ERROR_FILE_NOT_FOUND);
      // Sub-keys are looked for in this hive alone, so those of another copy do not block the
      // deletion.
      if (HasSubKeys(keys, target.path)) Fail(ERROR_ACCESS_DENIED);
      EraseTree(keys, target.path, false);
    });
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteTreeW(HKEY key, const char16_t* subKey) {
  return Guard([&]() -> LSTATUS {
    const KeyHandle base = Handles().Find(key);
    const auto path = JoinPath(base.path, subKey);
    if (path.empty()) return ERROR_ACCESS_DENIED;  // a whole hive, as RegDeleteKeyW refuses it
    // Compares the joined path, so null, "" and "\" all count as the open key. That key is emptied
    // but kept, whereas a named sub-key is removed with its contents.
    const bool self = path == base.path;
    // Emptying the open key itself changes it; deleting a sub-key opens that key anew.
    if (self) Require(base, KEY_SET_VALUE);
    const View view = Look(base.root, path);
    if (view.copies.empty()) {
      if (self && view.exists) return ERROR_SUCCESS;  // an untouched root is empty already
      return self ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
    }
    const Location target = view.copies.front().location;
    ModifyHive(target.hive, [&](KeyMap& keys) {
      if (!keys.contains(target.path)) Fail(self ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND);
      EraseTree(keys, target.path, self);
    });
    return ERROR_SUCCESS;
  });
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* /*reserved*/,
                      DWORD* type, BYTE* data, DWORD* dataSize) {
  return Guard([&]() -> LSTATUS {
    const KeyHandle handle = Handles().Find(key);
    Require(handle, KEY_QUERY_VALUE);
    const View view = Look(handle.root, handle.path);
    if (!view.exists) return ERROR_KEY_DELETED;
    // The list is rebuilt on every call, so changes shift the indexes: after deleting value 0, the
    // former value 1 is found at 0.
    const auto values = MergedValues(view);
    if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
    const Value& value = *values[index];
    // The name goes first; if it does not fit, type and data are left untouched.
    if (const auto status = CopyName(value.name, name, nameLength); status != ERROR_SUCCESS) return status;
    if (type != nullptr) *type = value.type;
    if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
    return CopyData(value.data, data, dataSize);
  });
}

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameLength, DWORD* /*reserved*/,
                      char16_t* keyClass, DWORD* classLength, void* lastWriteTime) {
  return Guard([&]() -> LSTATUS {
    const KeyHandle handle = Handles().Find(key);
    Require(handle, KEY_ENUMERATE_SUB_KEYS);
    // Without this check a deleted key would give an empty list and look like the end of the
    // enumeration.
    if (!Look(handle.root, handle.path).exists) return ERROR_KEY_DELETED;
    const auto& names = MergedSubKeys(handle.root, handle.path);
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    if (const auto status = CopyName(names[index], name, nameLength); status != ERROR_SUCCESS) return status;
    // Key classes are not stored, so the answer is an empty string, which still needs room for its
    // NUL.
    if (keyClass != nullptr && classLength != nullptr) {
      if (const auto status = CopyName(u"", keyClass, classLength); status != ERROR_SUCCESS) return status;
    }
    if (lastWriteTime != nullptr) std::memset(lastWriteTime, 0, 8);  // a FILETIME; not kept
    return ERROR_SUCCESS;
  });
}

LSTATUS RegNotifyChangeKeyValue(HKEY key, BOOL /*watchSubtree*/, DWORD /*filter*/, HANDLE event,
                                BOOL asynchronous) {
  return Guard([&]() -> LSTATUS {
    // Waiting inside the call is not offered; the caller must supply an event.
    if (!asynchronous || event == nullptr) return ERROR_INVALID_PARAMETER;
    const KeyHandle handle = Handles().Find(key);
    Require(handle, KEY_NOTIFY);
    if (!Look(handle.root, handle.path).exists) return ERROR_KEY_DELETED;
    std::vector<fs::path> files;
    // Watches whole hive files, including those where the key has no copy yet. Neither key nor
    // filter is passed on, so changes elsewhere in the same hive can signal the event as well.
    for (const auto& location : Locations(handle.root, handle.path)) files.push_back(HiveFile(location.hive));
    NotifyOnChange(files, event);
    return ERROR_SUCCESS;
  });
}
