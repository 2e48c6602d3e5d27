/*
 * Keeps the proxy settings in the registry as protected text. Load takes the current user's value,
 * or the machine's when that is empty, and decodes it; Save encodes and writes for the user only.
 * Both turn exceptions into log entries, so callers see defaults or an unchanged registry rather
 * than an error.
 */
#include "apputils/proxy_settings_storage.h"

#include "apputils/proxy_data.h"
#include "brimlowutils/error/exception_description.h"
#include "platform/text_conversion.h"
#include "productconfig/registry_values.h"

namespace apputils {
namespace {

constexpr char16_t kKeyPath[] = u"Software\\Brimlow Solutions\\Common\\Net";
constexpr char16_t kValueName[] = u"ProxyData";
constexpr char16_t kPassphraseValueName[] = u"ProxyDataPassphrase";

std::u16string ReadMachineText(const std::u16string& keyPath, const char16_t* name) {
  const productconfig::UniqueRegistryKey key =
      productconfig::OpenRegistryKey(HKEY_LOCAL_MACHINE, keyPath.c_str(), KEY_READ);
  return productconfig::ReadRegistryText(key.get(), name);
}

}  // namespace

// userKey_ reads the member keyPath_, as the parameter has been moved from by then. This relies on
// keyPath_ being declared before userKey_.
ProxySettingsStorage::ProxySettingsStorage(std::u16string keyPath, std::string passphrase)
    : keyPath_(std::move(keyPath)),
      passphrase_(std::move(passphrase)),
      userKey_(HKEY_CURRENT_USER, keyPath_) {}

ProxySettings ProxySettingsStorage::Load() {
  try {
    std::u16string text = userKey_.Lookup(kValueName).value_or(u"");
    // The machine value is used only when the user's is empty; user text that fails to decode ends
    // in the handler below.
    if (text.empty()) text = ReadMachineText(keyPath_, kValueName);
    if (text.empty()) return {};

    const std::lock_guard lock(mutex_);
    if (text != lastWritten_) lastDecoded_ = DecodeProxyData(text, passphrase_);
    return lastDecoded_;
  } catch (...) {
    brimlowutils::LogException("cannot load the proxy settings", std::current_exception());
    return {};
  }
}

void ProxySettingsStorage::Save(const ProxySettings& settings) {
  try {
    std::u16string text;
    {
      const std::lock_guard lock(mutex_);
      lastDecoded_ = settings;
      text = EncodeProxyData(settings, passphrase_);
      lastWritten_ = text;
    }
    userKey_.Set(kValueName, text);
  } catch (...) {
    brimlowutils::LogException("cannot save the proxy settings", std::current_exception());
  }
}

std::string ReadProxyPassphrase() {
  const std::u16string passphrase = ReadMachineText(kKeyPath, kPassphraseValueName);
  return passphrase.empty() ? BuiltInProxyPassphrase() : platform::Utf16ToUtf8(passphrase);
}

ProxySettingsStorage& GetProxySettingsStorage() {
  // The passphrase is read once, so a changed registry value takes effect in the next process.
  static ProxySettingsStorage storage(kKeyPath, ReadProxyPassphrase());
  return storage;
}

}  // namespace apputils
