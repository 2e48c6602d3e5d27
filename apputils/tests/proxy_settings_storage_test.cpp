/*
 * Exercises ProxySettingsStorage against a temporary registry: what Load answers when the value is
 * missing, unreadable or changed by another writer, and where Save puts it. The user's value is
 * preferred to the machine's, and text that cannot be decoded gives the default record plus one
 * logged error. Tests plant or inspect the raw value through the fixture, so storage and encoding
 * are checked separately. The last two tests cover the passphrase setting and the process-wide
 * storage that uses it.
 */
#include "apputils/proxy_settings_storage.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apputils/proxy_data.h"
#include "brimlowutils/testing/log_capture.h"
#include "productconfig/registry_values.h"
#include "platform/testing/temp_registry.h"

namespace apputils {
namespace {

using platform::testing::TempRegistry;
using platform::testing::Text;

// ReadProxyPassphrase and GetProxySettingsStorage take no path, so this has to equal the one they
// use, or the last two tests would write where nobody reads.
const std::u16string kKeyPath = u"Software\\Brimlow Solutions\\Common\\Net";
constexpr char kPassphrase[] = "storage test passphrase";

ProxySettings Sample() {
  ProxySettings settings;
  settings.username = u"jane";
  // Contains the form's separators and its escape character, so it survives only if the encoding
  // escapes them.
  settings.password = u"a&b=c%d";
  settings.host = u"proxy.example";
  settings.port = 8080;
  settings.type = 2;
  return settings;
}

class ProxySettingsStorageTest : public ::testing::Test {
 protected:
  // Gives empty text when nothing is stored, which the tests use to show that a hive was left
  // alone.
  std::u16string Stored(HKEY hive) {
    const productconfig::UniqueRegistryKey key =
        productconfig::OpenRegistryKey(hive, kKeyPath.c_str(), KEY_READ);
    return productconfig::ReadRegistryText(key.get(), u"ProxyData");
  }
  void Store(HKEY hive, const std::u16string& text) {
    registry_.Set(hive, kKeyPath.c_str(), u"ProxyData", REG_SZ, Text(text));
  }

  // GoogleTest builds a new fixture for each test, so this exists before the body makes a storage
  // and goes after the body's local ones.
  TempRegistry registry_;
};

TEST_F(ProxySettingsStorageTest, NothingStoredGivesTheDefaultRecord) {
  ProxySettingsStorage storage(kKeyPath, kPassphrase);
  EXPECT_EQ(ProxySettings(), storage.Load());
}

TEST_F(ProxySettingsStorageTest, SavedSettingsAreStoredProtectedAndReadBack) {
  ProxySettingsStorage storage(kKeyPath, kPassphrase);
  storage.Save(Sample());
  EXPECT_EQ(Sample(), storage.Load());

  // Looks past the storage at the raw value: the password is not readable in it, it decodes with
  // the same passphrase, and saving left the machine hive untouched.
  const std::u16string stored = Stored(HKEY_CURRENT_USER);
  ASSERT_FALSE(stored.empty());
  EXPECT_EQ(std::u16string::npos, stored.find(u"a&b=c%d"));
  EXPECT_EQ(Sample(), DecodeProxyData(stored, kPassphrase));
  EXPECT_EQ(u"", Stored(HKEY_LOCAL_MACHINE));

  // Another storage has only the registry to go by.
  ProxySettingsStorage reader(kKeyPath, kPassphrase);
  EXPECT_EQ(Sample(), reader.Load());
}

TEST_F(ProxySettingsStorageTest, UsesTheMachineValueWhenTheUserHasNone) {
  Store(HKEY_LOCAL_MACHINE, EncodeProxyData(Sample(), kPassphrase));
  EXPECT_EQ(Sample(), ProxySettingsStorage(kKeyPath, kPassphrase).Load());

  Store(HKEY_CURRENT_USER, u"");  // empty counts as missing
  EXPECT_EQ(Sample(), ProxySettingsStorage(kKeyPath, kPassphrase).Load());

  // The host and user name stay empty here although the machine value has them. Expecting exactly
  // this record shows that the user's value replaces the machine's as a whole, with no merging by
  // field.
  ProxySettings mine;
  mine.type = 1;
  Store(HKEY_CURRENT_USER, EncodeProxyData(mine, kPassphrase));
  EXPECT_EQ(mine, ProxySettingsStorage(kKeyPath, kPassphrase).Load());
}

TEST_F(ProxySettingsStorageTest, UnreadableTextGivesTheDefaultRecordAndOneLogRecord) {
  std::u16string tampered = EncodeProxyData(Sample(), kPassphrase);
  // Index 10 lies inside the first line of 76 characters, so this alters base64 data and not a
  // line break.
  tampered[10] = tampered[10] == u'A' ? u'B' : u'A';
  // The cases fail at different stages: the first two at authentication, the third when http is
  // converted to a port number, the last at the empty pair after the ampersand. Load has to turn
  // each of these exceptions into the default record.
  const std::u16string cases[] = {
      tampered,
      EncodeProxyData(Sample(), "another passphrase"),
      EncryptProxyText("host=h&port=http", kPassphrase),
      EncryptProxyText("host=h&", kPassphrase),
  };
  for (const std::u16string& text : cases) {
    Store(HKEY_CURRENT_USER, text);
    // Made anew for each case and before Load, so the count below covers one load.
    const brimlowutils::testing::LogCapture log;
    EXPECT_EQ(ProxySettings(), ProxySettingsStorage(kKeyPath, kPassphrase).Load());
    // Must stop the test on failure, since the next lines index the first record.
    ASSERT_EQ(1u, log.Records().size());
    EXPECT_EQ(boost::log::trivial::error, log.Records()[0].severity);
    EXPECT_EQ(std::string::npos, log.Records()[0].message.find("a&b=c%d"));
  }
}

TEST_F(ProxySettingsStorageTest, SeesSettingsThatAnotherWriterStored) {
  ProxySettingsStorage storage(kKeyPath, kPassphrase);
  storage.Save(Sample());
  // Makes the first storage read its own settings before the other writer changes them, so that an
  // outdated copy would show up below.
  ASSERT_EQ(Sample(), storage.Load());

  ProxySettings other;
  other.host = u"other.example";
  other.port = 3128;
  other.type = 2;
  ProxySettingsStorage(kKeyPath, kPassphrase).Save(other);

  // The change reaches the first storage through the key's change notification.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The notification arrives asynchronously, so the first calls may still give the old settings.
  // The loop ends as soon as the new ones appear; after ten seconds the check below reports the
  // failure.
  while (storage.Load() != other && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(other, storage.Load());
}

TEST_F(ProxySettingsStorageTest, PassphraseIsTheMachineSettingOrTheBuiltInOne) {
  EXPECT_EQ(BuiltInProxyPassphrase(), ReadProxyPassphrase());
  // An empty setting counts as missing, just as an empty ProxyData does.
  registry_.Set(HKEY_LOCAL_MACHINE, kKeyPath.c_str(), u"ProxyDataPassphrase", REG_SZ, Text(u""));
  EXPECT_EQ(BuiltInProxyPassphrase(), ReadProxyPassphrase());
  // The registry text is UTF-16 and the passphrase UTF-8: U+00E9 becomes the bytes C3 A9.
  registry_.Set(HKEY_LOCAL_MACHINE, kKeyPath.c_str(), u"ProxyDataPassphrase", REG_SZ,
                Text(u"site secret \u00e9"));
  EXPECT_EQ("site secret \xC3\xA9", ReadProxyPassphrase());
}

TEST_F(ProxySettingsStorageTest, ProcessWideStorageUsesThePassphraseSetting) {
  // Written before the first GetProxySettingsStorage call in this test, so that the storage can
  // find it. Decoding the stored value with this literal then proves which passphrase was used.
  registry_.Set(HKEY_LOCAL_MACHINE, kKeyPath.c_str(), u"ProxyDataPassphrase", REG_SZ,
                Text(u"site secret"));
  ProxySettingsStorage& storage = GetProxySettingsStorage();
  EXPECT_EQ(&storage, &GetProxySettingsStorage());
  storage.Save(Sample());
  EXPECT_EQ(Sample(), DecodeProxyData(Stored(HKEY_CURRENT_USER), "site secret"));
}

}  // namespace
}  // namespace apputils
