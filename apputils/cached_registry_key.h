#pragma once
// One registry key whose values are kept in memory as texts and reloaded when the key changes,
// also by other processes. The key is opened (created when missing) on first use.
//
// Thread safety: every call may come from any thread; one mutex guards the key and its values.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/event.h"
#include "platform/registry/registry.h"
#include "productconfig/registry_values.h"

namespace apputils {

class CachedRegistryKey {
 public:
  CachedRegistryKey(HKEY hive, std::u16string path);
  ~CachedRegistryKey();
  CachedRegistryKey(const CachedRegistryKey&) = delete;
  CachedRegistryKey& operator=(const CachedRegistryKey&) = delete;

  // The value read as text (productconfig::ReadRegistryText), or nullopt when it is missing.
  // Throws std::runtime_error when the key cannot be opened.
  std::optional<std::u16string> Lookup(const std::u16string& name);

  // Writes `text` as REG_SZ, unless the key holds that text already. Throws std::runtime_error
  // when the key cannot be written.
  void Set(const std::u16string& name, const std::u16string& text);

 private:
  // Opens the key on first use; reloads the values once the key reported a change.
  void RefreshLocked();
  void OpenLocked();
  void WatchAndLoadLocked();

  const HKEY hive_;
  const std::u16string path_;
  std::mutex mutex_;
  productconfig::UniqueRegistryKey key_;
  HANDLE changed_ = nullptr;  // auto-reset; signalled when the key's values may have changed
  std::unordered_map<std::u16string, std::u16string> values_;
};

}  // namespace apputils
