/*
 * Serves the values of one registry key from memory. Lookup and Set both lock and then call
 * RefreshLocked, which opens the key on the first call and afterwards only polls the change event,
 * so that `values_` is up to date before either reads it. A failed refresh closes the key, and the
 * next call opens and reads it anew.
 */
#include "apputils/cached_registry_key.h"

#include <stdexcept>
#include <vector>

namespace apputils {
namespace {

[[noreturn]] void ThrowRegistryError(const char* what, LSTATUS status) {
  throw std::runtime_error(std::string(what) + " failed with error " + std::to_string(status));
}

}  // namespace

CachedRegistryKey::CachedRegistryKey(HKEY hive, std::u16string path)
    : hive_(hive), path_(std::move(path)) {}

CachedRegistryKey::~CachedRegistryKey() {
  if (changed_) CloseHandle(changed_);
}

void CachedRegistryKey::RefreshLocked() {
  try {
    if (!key_) return OpenLocked();
    // A zero timeout only polls. The event is auto-reset, so a successful wait also clears the
    // signal, and one report leads to one reload.
    if (WaitForSingleObject(changed_, 0) == WAIT_OBJECT_0) WatchAndLoadLocked();
  } catch (...) {
    key_.reset();  // half-loaded values are never served: the next call starts over
    throw;
  }
}

void CachedRegistryKey::OpenLocked() {
  // Kept when the key is reopened after a failure; only the key handle is replaced.
  if (!changed_) changed_ = CreateEventW(nullptr, false, false, nullptr);
  if (!changed_) throw std::runtime_error("cannot create the settings change event");
  HKEY key = nullptr;
  const LSTATUS status =
      RegCreateKeyExW(hive_, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) ThrowRegistryError("opening the settings key", status);
  key_.reset(key);
  WatchAndLoadLocked();
}

// Arms the notification before reading, so a change made while reading is not missed.
void CachedRegistryKey::WatchAndLoadLocked() {
  // Drops a signal left from an earlier registration. Each registration reports once, so every
  // reload has to arm it again.
  ResetEvent(changed_);
  const LSTATUS status =
      RegNotifyChangeKeyValue(key_.get(), false, REG_NOTIFY_CHANGE_LAST_SET, changed_, true);
  if (status != ERROR_SUCCESS) ThrowRegistryError("watching the settings key", status);

  values_.clear();
  std::vector<char16_t> name(16384);
  for (DWORD index = 0;; ++index) {
    // Goes in as the buffer's capacity and comes back as the name's length. Without the reset, a
    // short name would leave too little room for a longer next one.
    DWORD length = static_cast<DWORD>(name.size());
    const LSTATUS enumerated = RegEnumValueW(key_.get(), index, name.data(), &length, nullptr,
                                             nullptr, nullptr, nullptr);
    if (enumerated == ERROR_NO_MORE_ITEMS) return;
    if (enumerated != ERROR_SUCCESS) ThrowRegistryError("reading the settings key", enumerated);
    const std::u16string valueName(name.data(), length);
    values_[valueName] = productconfig::ReadRegistryText(key_.get(), valueName.c_str());
  }
}

std::optional<std::u16string> CachedRegistryKey::Lookup(const std::u16string& name) {
  const std::lock_guard lock(mutex_);
  RefreshLocked();
  const auto found = values_.find(name);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void CachedRegistryKey::Set(const std::u16string& name, const std::u16string& text) {
  const std::lock_guard lock(mutex_);
  RefreshLocked();
  const auto found = values_.find(name);
  if (found != values_.end() && found->second == text) return;

  HKEY key = nullptr;
  LSTATUS status = RegCreateKeyExW(hive_, path_.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_SET_VALUE, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) ThrowRegistryError("opening the settings key", status);
  const productconfig::UniqueRegistryKey writable(key);
  // The size is in bytes and includes the terminating zero: "on" takes (2 + 1) * 2 = 6.
  status = RegSetValueExW(writable.get(), name.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
  if (status != ERROR_SUCCESS) ThrowRegistryError("writing the settings key", status);
  // Reached only after a successful write, so a text that the key refused does not enter the
  // cache.
  values_[name] = text;
}

}  // namespace apputils
