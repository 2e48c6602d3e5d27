#pragma once
// Reads and writes the user's proxy settings: the value "ProxyData" under
// "Software\Brimlow Solutions\Common\Net", read from the current user's hive or, when it is
// missing or empty there, from the machine hive; written to the current user's hive only.
//
// Thread safety: Load and Save may be called from any thread.

#include <mutex>
#include <string>

#include "apputils/cached_registry_key.h"
#include "apputils/proxy_settings.h"

namespace apputils {

class IProxySettingsStorage {
 public:
  virtual ~IProxySettingsStorage() = default;
  // The stored settings; the default record when nothing readable is stored. Never throws.
  virtual ProxySettings Load() = 0;
  // Stores the settings for the current user. Failures are logged, never thrown.
  virtual void Save(const ProxySettings& settings) = 0;
};

class ProxySettingsStorage final : public IProxySettingsStorage {
 public:
  // `keyPath` is the key in both hives; `passphrase` protects the stored text.
  ProxySettingsStorage(std::u16string keyPath, std::string passphrase);
  ProxySettingsStorage(const ProxySettingsStorage&) = delete;
  ProxySettingsStorage& operator=(const ProxySettingsStorage&) = delete;

  ProxySettings Load() override;
  void Save(const ProxySettings& settings) override;

 private:
  const std::u16string keyPath_;
  const std::string passphrase_;
  CachedRegistryKey userKey_;
  std::mutex mutex_;
  ProxySettings lastDecoded_;
  std::u16string lastWritten_;  // what this process stored last; its settings need no decoding
};

// The passphrase of the stored settings: the machine hive's text value "ProxyDataPassphrase"
// under the settings key, so a site can choose its own, or BuiltInProxyPassphrase() when that is
// missing or empty.
std::string ReadProxyPassphrase();

// The process-wide storage, made on first use from any thread with ReadProxyPassphrase().
ProxySettingsStorage& GetProxySettingsStorage();

}  // namespace apputils
