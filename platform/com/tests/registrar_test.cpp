/*
 * Drives the script registrar and the type library registration, then reads the results back
 * through plain registry calls. The tests use the per-user forms throughout, so what they write
 * lies under HKCU\Software\Classes, which is where Read looks. The fixture defines the
 * replacements before each test, because the script's %name% parts are filled from them.
 */
#include "platform/com/registrar.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/com/type_library.h"
#include "platform/registry/registry.h"
#include "platform/testing/temp_registry.h"

namespace {

class RegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Spelled in other letter case than %THING_clsid% in the script, so the test also shows that
    // replacement names ignore case.
    ASSERT_EQ(S_OK, registrar_.AddReplacement(u"Thing_CLSID", u"{0E7C3B1A-55D2-4F0B-8A51-6C3D2E1F0AC0}"));
    ASSERT_EQ(S_OK, registrar_.AddReplacement(u"Module", u"\"/opt/thing\""));
  }

  // A value under HKCU\Software\Classes, or nullopt when the key or value is missing.
  static std::optional<std::u16string> Read(const std::u16string& key, const char16_t* name = nullptr) {
    HKEY handle;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, (u"Software\\Classes\\" + key).c_str(), 0, KEY_READ,
                      &handle) != ERROR_SUCCESS)
      return std::nullopt;
    // Zero-filled, so shorter text ends in a zero even if it was stored without one. The buffer
    // takes 1024 bytes; a longer value fails the query and reads as nullopt.
    char16_t buffer[512] = {};
    DWORD size = sizeof buffer, type = 0;
    const LSTATUS status = RegQueryValueExW(handle, name, nullptr, &type,
                                            reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(handle);
    if (status != ERROR_SUCCESS) return std::nullopt;
    // The number's low 16 bits are added to the character 0, so only values 0 to 9 show as a
    // digit: 7 gives dword:7.
    if (type == REG_DWORD) return std::u16string(u"dword:") + char16_t(u'0' + buffer[0]);
    return std::u16string(buffer);
  }

  // Declared before the registrar, so it is constructed first and destroyed last.
  platform::testing::TempRegistry registry_;
  platform::com::Registrar registrar_;
};

// NoRemove keeps the shared CLSID key when the script is unregistered, while the class key below
// it goes. Inside quotes, two single quotes stand for one and %% stands for one percent sign, so
// the ServerExecutable text is stored as: it's 100% raw.
constexpr std::u16string_view kScript = uR"(
HKCR
{
  NoRemove CLSID
  {
    ForceRemove %THING_clsid% = s 'Thing class'
    {
      LocalServer32 = s '%module%'
      {
        val ServerExecutable = s 'it''s 100%% raw'
        val Count = d 7
      }
    }
  }
})";

TEST_F(RegistrarTest, RegistersAndRemovesPerUser) {
  const std::u16string clsid = u"CLSID\\{0E7C3B1A-55D2-4F0B-8A51-6C3D2E1F0AC0}";
  // A stale sub-key is removed by ForceRemove.
  HKEY stale;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER,
                                           (u"Software\\Classes\\" + clsid + u"\\Old").c_str(), 0,
                                           nullptr, 0, KEY_WRITE, nullptr, &stale, nullptr));
  RegCloseKey(stale);
  // A sibling under the NoRemove key survives removal.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\Other",
                                           0, nullptr, 0, KEY_WRITE, nullptr, &stale, nullptr));
  RegCloseKey(stale);

  // The true argument selects per-user registration, which puts the script's HKCR under
  // HKCU\Software\Classes.
  ASSERT_EQ(S_OK, registrar_.ResourceRegister(kScript, true));
  EXPECT_EQ(u"Thing class", Read(clsid));
  EXPECT_EQ(std::nullopt, Read(clsid + u"\\Old"));
  EXPECT_EQ(u"\"/opt/thing\"", Read(clsid + u"\\LocalServer32"));
  EXPECT_EQ(u"it's 100% raw", Read(clsid + u"\\LocalServer32", u"ServerExecutable"));
  EXPECT_EQ(u"dword:7", Read(clsid + u"\\LocalServer32", u"Count"));

  ASSERT_EQ(S_OK, registrar_.ResourceUnregister(kScript, true));
  EXPECT_EQ(std::nullopt, Read(clsid));
  HKEY other;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Classes\\CLSID\\Other", 0,
                                         KEY_READ, &other));
  RegCloseKey(other);
  // Removing what is not there succeeds.
  EXPECT_EQ(S_OK, registrar_.ResourceUnregister(kScript, true));
}

TEST_F(RegistrarTest, RefusesBrokenScripts) {
  // Each script breaks one rule: an unclosed string, an unknown value type, an unknown root key,
  // an undefined replacement, a missing closing brace, and a number followed by a letter.
  const std::u16string_view broken[] = {
      u"HKCR { Key = s 'unterminated }",
      u"HKCR { Key = x 'no such type' }",
      u"HKXX { }",
      u"HKCR { Key = s '%UNKNOWN%' }",
      u"HKCR { Key { }",
      u"HKCR { Key = d 12x }",
  };
  for (auto script : broken) {
    // Shows the script in a failure message. Narrowing character by character loses nothing
    // because the scripts are plain ASCII.
    SCOPED_TRACE(std::string(script.begin(), script.end()));
    EXPECT_EQ(DISP_E_EXCEPTION, registrar_.ResourceRegister(script, true));
  }
}

TEST_F(RegistrarTest, TypeLibraryRegistersItsInterfacesAndGoesAgain) {
  // The library holds only a span over this array, so the array has to outlive it.
  const platform::com::TypeLibraryInterface interfaces[] = {
      {u"IThing", platform::MakeGuid("0E7C3B1A-55D2-4F0B-8A51-6C3D2E1F0A02")}};
  const platform::com::TypeLibrary library{u"Things", platform::MakeGuid("0E7C3B1A-55D2-4F0B-8A51-6C3D2E1F0A99"),
                                           1, 0, interfaces};
  ASSERT_EQ(S_OK, platform::com::RegisterTypeLibForUser(library, u"/opt/bin/thing"));
  const std::u16string lib = u"TypeLib\\{0E7C3B1A-55D2-4F0B-8A51-6C3D2E1F0A99}\\1.0";
  EXPECT_EQ(u"Things", Read(lib));
  EXPECT_EQ(u"/opt/bin/thing", Read(lib + u"\\0\\win64"));
  EXPECT_EQ(u"/opt/bin", Read(lib + u"\\HELPDIR"));
  const std::u16string iface = u"Interface\\{0E7C3B1A-55D2-4F0B-8A51-6C3D2E1F0A02}";
  EXPECT_EQ(u"IThing", Read(iface));
  EXPECT_EQ(u"{0E7C3B1A-55D2-4F0B-8A51-6C3D2E1F0A99}", Read(iface + u"\\TypeLib"));
  EXPECT_EQ(u"1.0", Read(iface + u"\\TypeLib", u"Version"));

  ASSERT_EQ(S_OK, platform::com::UnRegisterTypeLibForUser(library));
  // Version 1.0 was the only one registered, so the library's key above it has to go as well.
  EXPECT_EQ(std::nullopt, Read(u"TypeLib\\{0E7C3B1A-55D2-4F0B-8A51-6C3D2E1F0A99}"));
  EXPECT_EQ(std::nullopt, Read(iface));
}

}  // namespace
