/*
 * Checks UserTweaks against a temporary registry. The getter tables below state, apart from the
 * loader's own tables, which value name and hive belong to which getter, and the tests walk them,
 * store one value at a time and load a new UserTweaks. Results are compared through ToString() and
 * through Everything(), which strings all getters together so that a value in the wrong field
 * shows. The last test covers the process-wide instance, which is loaded once and so has to find
 * its value stored beforehand.
 */
#include "productconfig/user_tweaks.h"

#include <gtest/gtest.h>

#include "productconfig/registry_values.h"
#include "platform/testing/temp_registry.h"

namespace productconfig {
namespace {

using platform::testing::Dword;
using platform::testing::TempRegistry;
using platform::testing::Text;

// Written out again because the loader's constant is private to its source file; changing only one
// of the two makes the tests of the guarded tweaks fail.
constexpr DWORD kUnlock = 0x4B1D7A2C;

// One expected bool tweak: its value name, the getter that must return it, called through a member
// pointer, and the hive it is read from.
struct BoolGetter {
  const char16_t* name;
  bool (IUserTweaks::*get)() const;
  HKEY hive;
  // A number that turns the tweak on: kUnlock for the guarded ones, otherwise a non-zero number.
  // AllowDevTools uses 7 to show that the number need not be 1.
  DWORD onValue;
};

// A new bool tweak needs a row here to be covered, and the literal of 26 zeros in the first test
// grows with it. The row order decides the digit order in Everything().
const BoolGetter kBoolGetters[] = {
    {u"BLISSLCE", &IUserTweaks::BLISSLCE, HKEY_LOCAL_MACHINE, 1},
    {u"TrackPPTCrashes", &IUserTweaks::TrackPPTCrashes, HKEY_LOCAL_MACHINE, 1},
    {u"AllowFullMiniDumps", &IUserTweaks::AllowFullMiniDumps, HKEY_LOCAL_MACHINE, 1},
    {u"ShowDebugErrors", &IUserTweaks::ShowDebugErrors, HKEY_LOCAL_MACHINE, 1},
    {u"AllowOldVideoDevice", &IUserTweaks::AllowOldVideoDevice, HKEY_LOCAL_MACHINE, 1},
    {u"LogCapture", &IUserTweaks::LogCapture, HKEY_LOCAL_MACHINE, 1},
    {u"MfCapture", &IUserTweaks::MfCapture, HKEY_LOCAL_MACHINE, 1},
    {u"CefDisableGPUAcceleration", &IUserTweaks::CefDisableGPUAcceleration, HKEY_LOCAL_MACHINE, 1},
    {u"DebugDisableHooks", &IUserTweaks::DebugDisableHooks, HKEY_LOCAL_MACHINE, 1},
    {u"BoostLogVerbose", &IUserTweaks::BoostLogVerbose, HKEY_LOCAL_MACHINE, 1},
    {u"AllowDevTools", &IUserTweaks::AllowDevTools, HKEY_LOCAL_MACHINE, 7},
    {u"AllowCefLogs", &IUserTweaks::AllowCefLogs, HKEY_LOCAL_MACHINE, 1},
    {u"AllowRemoteCallsLogs", &IUserTweaks::AllowRemoteCallsLogs, HKEY_LOCAL_MACHINE, 1},
    {u"ResourcesSkipLanguageCheck", &IUserTweaks::ResourcesSkipLanguageCheck, HKEY_LOCAL_MACHINE,
     kUnlock},
    {u"ResourcesAllowLocalLanguageFiles", &IUserTweaks::ResourcesAllowLocalLanguageFiles,
     HKEY_LOCAL_MACHINE, kUnlock},
    {u"LogThrownCxxExceptions", &IUserTweaks::LogThrownCxxExceptions, HKEY_LOCAL_MACHINE, 1},
    {u"KeepVideoFrameRate", &IUserTweaks::KeepVideoFrameRate, HKEY_LOCAL_MACHINE, 1},
    {u"MediaConvSVRSingleUseRegistration", &IUserTweaks::MediaConvSVRSingleUseRegistration,
     HKEY_LOCAL_MACHINE, kUnlock},
    {u"MediaConvSVRMultipleUseRegistration", &IUserTweaks::MediaConvSVRMultipleUseRegistration,
     HKEY_LOCAL_MACHINE, kUnlock},
    {u"AllowCefSecondaryProcessCrashDumps", &IUserTweaks::AllowCefSecondaryProcessCrashDumps,
     HKEY_LOCAL_MACHINE, 1},
    {u"AllowShowStudioClientErrorMsgBoxes", &IUserTweaks::AllowShowStudioClientErrorMsgBoxes,
     HKEY_LOCAL_MACHINE, 1},
    {u"UseLegacySpeechTextEditor", &IUserTweaks::UseLegacySpeechTextEditor, HKEY_LOCAL_MACHINE, 1},
    {u"DisableUserAgentClientHint", &IUserTweaks::DisableUserAgentClientHint, HKEY_LOCAL_MACHINE,
     1},
    {u"DisableUpdates", &IUserTweaks::DisableUpdates, HKEY_LOCAL_MACHINE, 1},
    {u"UseComLauncher", &IUserTweaks::UseComLauncher, HKEY_LOCAL_MACHINE, 1},
    {u"LegacyCompletionSettings", &IUserTweaks::LegacyCompletionSettings, HKEY_CURRENT_USER, 1},
};

// There is no hive field because numbers come from the machine hive alone; the test for them also
// stores a user value to show that it is ignored.
struct NumberGetter {
  const char16_t* name;
  std::uint32_t (IUserTweaks::*get)() const;
};

const NumberGetter kNumberGetters[] = {
    {u"VideoCaptureMethod", &IUserTweaks::VideoCaptureMethod},
    {u"VideoGopSize", &IUserTweaks::VideoGopSize},
    {u"CefAppsDocumentAutoBackupInterval", &IUserTweaks::CefAppsDocumentAutoBackupInterval},
    {u"ChromeMajorVersionForUserAgent", &IUserTweaks::ChromeMajorVersionForUserAgent},
};

// Like BoolGetter, but the stored text itself is the expected result, so no "on" value is needed.
struct TextGetter {
  const char16_t* name;
  std::u16string (IUserTweaks::*get)() const;
  HKEY hive;
};

// The first three texts belong to the machine hive and the last three to the user hive, so both
// branches of the loader's hive choice are exercised.
const TextGetter kTextGetters[] = {
    {u"BoostLogLevel", &IUserTweaks::BoostLogLevel, HKEY_LOCAL_MACHINE},
    {u"CefLogLevel", &IUserTweaks::CefLogLevel, HKEY_LOCAL_MACHINE},
    {u"BLCEFProxy", &IUserTweaks::BLCEFProxy, HKEY_LOCAL_MACHINE},
    {u"DevServerUrl", &IUserTweaks::DevServerUrl, HKEY_CURRENT_USER},
    {u"ContentLibPlayerDir", &IUserTweaks::ContentLibPlayerDir, HKEY_CURRENT_USER},
    {u"InteractionGalleryPlayerDir", &IUserTweaks::InteractionGalleryPlayerDir, HKEY_CURRENT_USER},
};

// Picks the hive a tweak must not be read from.
HKEY OtherHive(HKEY hive) {
  return hive == HKEY_CURRENT_USER ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// googletest builds a new fixture object for each test, so each test starts with its own empty
// registry store.
class UserTweaksTest : public ::testing::Test {
 protected:
  void Set(HKEY hive, const char16_t* name, DWORD type, const std::vector<BYTE>& data) {
    registry_.Set(hive, kRegistryRoot, name, type, data);
  }
  // Needed between the rounds of a loop: a value left by the previous round would show up in the
  // next ToString() or Everything().
  void ClearBoth() {
    registry_.Clear(HKEY_CURRENT_USER, kRegistryRoot);
    registry_.Clear(HKEY_LOCAL_MACHINE, kRegistryRoot);
  }
  // Loads a separate object instead of calling GetUserTweaks(), which would keep the values of its
  // first call for all later tests in the process.
  UserTweaks Loaded() {
    UserTweaks tweaks;
    tweaks.Load();
    return tweaks;
  }
  // Every getter's value, so a test sees a value landing in the wrong field.
  static std::u16string Everything(const IUserTweaks& tweaks) {
    // The layout is one digit per bool, then a comma and the number for each number, then a comma
    // and the text for each text. With only TrackPPTCrashes on, it starts "01000".
    std::u16string all;
    for (const BoolGetter& g : kBoolGetters) all += (tweaks.*g.get)() ? u'1' : u'0';
    for (const NumberGetter& g : kNumberGetters) {
      // to_string yields only ASCII digits, so copying them char by char into the UTF-16 string is
      // exact.
      const std::string digits = "," + std::to_string((tweaks.*g.get)());
      all.append(digits.begin(), digits.end());
    }
    for (const TextGetter& g : kTextGetters) all += u"," + (tweaks.*g.get)();
    return all;
  }

  TempRegistry registry_;
};

// With no key in either hive, Load() must give the same state as a newly built object.
TEST_F(UserTweaksTest, NothingStoredGivesClearedTweaks) {
  const UserTweaks tweaks = Loaded();
  EXPECT_EQ(Everything(UserTweaks()), Everything(tweaks));
  // 26 bools, four numbers each written as ",0", and six commas, each followed by an empty text.
  EXPECT_EQ(u"00000000000000000000000000,0,0,0,0,,,,,,", Everything(tweaks));
  EXPECT_EQ(u"", tweaks.ToString());
  EXPECT_FALSE(tweaks.IsLogThrownCxxExceptionsSet());
}

// Stores each bool first in the wrong hive and then in the right one as well. The wrong value
// stays in place for the second half, so it must have no influence there either.
TEST_F(UserTweaksTest, EachBoolIsReadOnlyFromItsHiveIntoItsGetter) {
  for (std::size_t i = 0; i < std::size(kBoolGetters); ++i) {
    const BoolGetter& g = kBoolGetters[i];
    SCOPED_TRACE(std::string(g.name, g.name + std::char_traits<char16_t>::length(g.name)));
    ClearBoth();
    Set(OtherHive(g.hive), g.name, REG_DWORD, Dword(g.onValue));
    EXPECT_FALSE((Loaded().*g.get)()) << "read from the wrong hive";

    Set(g.hive, g.name, REG_DWORD, Dword(g.onValue));
    const UserTweaks tweaks = Loaded();
    // Only digit i may be 1. A loader that filled a neighbouring field, or two fields from one
    // value, would produce a different string.
    std::u16string expected(std::size(kBoolGetters), u'0');
    expected[i] = u'1';
    EXPECT_EQ(expected + u",0,0,0,0,,,,,,", Everything(tweaks));
    EXPECT_EQ(std::u16string(g.name) + u"=true;", tweaks.ToString());
  }
}

// Runs the same two steps for numbers and texts: a value in the other hive must read as 0 or
// empty, then the right hive must supply the result.
TEST_F(UserTweaksTest, EachNumberAndTextIsReadFromItsHiveIntoItsGetter) {
  for (const NumberGetter& g : kNumberGetters) {
    ClearBoth();
    Set(HKEY_CURRENT_USER, g.name, REG_DWORD, Dword(5));
    EXPECT_EQ(0u, (Loaded().*g.get)());
    // The user hive still holds 5, so 42 also proves that the machine value is the one taken.
    Set(HKEY_LOCAL_MACHINE, g.name, REG_DWORD, Dword(42));
    const UserTweaks tweaks = Loaded();
    EXPECT_EQ(42u, (tweaks.*g.get)());
    EXPECT_EQ(std::u16string(g.name) + u"=42;", tweaks.ToString());
  }
  for (const TextGetter& g : kTextGetters) {
    ClearBoth();
    Set(OtherHive(g.hive), g.name, REG_SZ, Text(u"elsewhere"));
    EXPECT_EQ(u"", (Loaded().*g.get)());
    // Each tweak stores its own name as its text, so a text read from another value could not
    // match.
    Set(g.hive, g.name, REG_SZ, Text(g.name));
    const UserTweaks tweaks = Loaded();
    EXPECT_EQ(g.name, (tweaks.*g.get)());
    EXPECT_EQ(std::u16string(g.name) + u"=" + g.name + u";", tweaks.ToString());
  }
}

// Adds one more zero unit after the NUL from Text(), which gives the double NUL that ends a
// REG_MULTI_SZ list. For "a\0b" that makes 6 + 2 + 2 = 10 bytes.
std::vector<BYTE> MultiText(std::u16string_view joined) {  // NULs inside `joined` kept
  std::vector<BYTE> data = Text(joined);
  data.push_back(0);
  data.push_back(0);
  return data;
}

// Drives the conversion rules through one tweak of each kind, since bools and numbers share
// ReadRegistryNumber and texts use ReadRegistryText. An empty expectation means the tweak stayed
// cleared.
TEST_F(UserTweaksTest, ValuesAreReadByTheNumberAndTextRules) {
  struct Case {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> data;
    std::u16string_view expected;  // ToString() of the loaded tweaks
  };
  // The text starts with a valid 1, so a cleared tweak can only come from the length limit, not
  // from failed parsing.
  const std::u16string tooLong = u"1" + std::u16string(60, u' ');  // 122 bytes > 100
  // Texts with an inner NUL are passed with an explicit length, because a view built from the bare
  // literal would end at that NUL. Writing u"0\0" u"1" as two literals keeps the 1 from joining
  // the escape as octal \01. Some results traced: "  -3 apples" parses to -3, which is non-zero
  // and so true; "-1" taken as unsigned is 4294967295; "-99999999999" is clamped to -2147483648,
  // which as unsigned is 2147483648; 1260223020 is the unlock value in decimal.
  const Case cases[] = {
      // Bools: non-zero number.
      {u"BoostLogVerbose", REG_DWORD, Dword(1), u"BoostLogVerbose=true;"},
      {u"BoostLogVerbose", REG_DWORD, Dword(0), u""},
      {u"BoostLogVerbose", REG_SZ, Text(u"1"), u"BoostLogVerbose=true;"},
      {u"BoostLogVerbose", REG_SZ, Text(u"0x10"), u"BoostLogVerbose=true;"},
      {u"BoostLogVerbose", REG_SZ, Text(u"abc"), u""},
      {u"BoostLogVerbose", REG_SZ, Text(u"0x"), u""},
      {u"BoostLogVerbose", REG_SZ, Text(u"#"), u""},
      {u"BoostLogVerbose", REG_SZ, Text(u"  -3 apples"), u"BoostLogVerbose=true;"},
      {u"BoostLogVerbose", REG_EXPAND_SZ, Text(u"2"), u"BoostLogVerbose=true;"},
      {u"BoostLogVerbose", REG_MULTI_SZ, MultiText(std::u16string_view(u"0\0" u"1", 3)), u""},
      {u"BoostLogVerbose", REG_SZ, Text(std::u16string_view(u"0\0" u"1", 3)), u""},
      {u"BoostLogVerbose", REG_SZ, Text(tooLong), u""},
      {u"BoostLogVerbose", REG_BINARY, {1, 0, 0, 0}, u""},
      // The unlock value and nothing else turns the four guarded tweaks on.
      {u"ResourcesSkipLanguageCheck", REG_DWORD, Dword(1), u""},
      {u"ResourcesSkipLanguageCheck", REG_DWORD, Dword(kUnlock + 1), u""},
      {u"ResourcesSkipLanguageCheck", REG_SZ, Text(u"0x4B1D7A2C"),
       u"ResourcesSkipLanguageCheck=true;"},
      {u"MediaConvSVRSingleUseRegistration", REG_SZ, Text(u"1260223020"),
       u"MediaConvSVRSingleUseRegistration=true;"},
      // Numbers: signed 32-bit text taken as unsigned, clamped.
      {u"VideoGopSize", REG_SZ, Text(u"-1"), u"VideoGopSize=4294967295;"},
      {u"VideoGopSize", REG_SZ, Text(u"99999999999"), u"VideoGopSize=2147483647;"},
      {u"VideoGopSize", REG_SZ, Text(u"-99999999999"), u"VideoGopSize=2147483648;"},
      {u"VideoGopSize", REG_SZ, Text(u"#ff"), u"VideoGopSize=255;"},
      {u"VideoGopSize", REG_SZ, Text(u"0X1f"), u"VideoGopSize=31;"},
      {u"VideoGopSize", REG_SZ, Text(u"+12x"), u"VideoGopSize=12;"},
      {u"VideoGopSize", REG_DWORD, Dword(0xFFFFFFFF), u"VideoGopSize=4294967295;"},
      // Texts: up to the first NUL, DWORD in lowercase hexadecimal, other types empty.
      {u"BoostLogLevel", REG_DWORD, Dword(255), u"BoostLogLevel=ff;"},
      {u"BoostLogLevel", REG_DWORD, Dword(0), u"BoostLogLevel=0;"},
      {u"BoostLogLevel", REG_SZ, Text(std::u16string_view(u"debug\0trace", 11)),
       u"BoostLogLevel=debug;"},
      {u"BoostLogLevel", REG_EXPAND_SZ, Text(u"%HOME%"), u"BoostLogLevel=%HOME%;"},
      {u"BoostLogLevel", REG_MULTI_SZ, MultiText(std::u16string_view(u"a\0b", 3)),
       u"BoostLogLevel=a;"},
      {u"BoostLogLevel", REG_BINARY, {'a', 0}, u""},
      {u"BoostLogLevel", REG_SZ, Text(u"\u00e9t\u00e9"), u"BoostLogLevel=\u00e9t\u00e9;"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The failure message then carries the index of the case, as many cases share a name.
    SCOPED_TRACE(i);
    ClearBoth();
    Set(HKEY_LOCAL_MACHINE, cases[i].name, cases[i].type, cases[i].data);
    EXPECT_EQ(cases[i].expected, Loaded().ToString());
  }
}

// The values are stored in an order unlike the expected one and spread over both hives, so the
// output order can only come from the tweak tables.
TEST_F(UserTweaksTest, ToStringListsBoolsThenNumbersThenTextsAndResetClearsAll) {
  Set(HKEY_CURRENT_USER, u"LegacyCompletionSettings", REG_DWORD, Dword(1));
  Set(HKEY_CURRENT_USER, u"DevServerUrl", REG_SZ, Text(u"http://localhost:3000"));
  Set(HKEY_LOCAL_MACHINE, u"BoostLogLevel", REG_SZ, Text(u"debug"));
  Set(HKEY_LOCAL_MACHINE, u"ChromeMajorVersionForUserAgent", REG_DWORD, Dword(120));
  Set(HKEY_LOCAL_MACHINE, u"VideoCaptureMethod", REG_DWORD, Dword(3));
  Set(HKEY_LOCAL_MACHINE, u"BLISSLCE", REG_DWORD, Dword(1));
  UserTweaks tweaks = Loaded();
  // LegacyCompletionSettings comes before the machine numbers although it is a user value: kind
  // goes first, then table order, and the hive plays no part.
  EXPECT_EQ(
      u"BLISSLCE=true;LegacyCompletionSettings=true;VideoCaptureMethod=3;"
      u"ChromeMajorVersionForUserAgent=120;BoostLogLevel=debug;DevServerUrl=http://localhost:3000;",
      tweaks.ToString());

  // Reset() must bring a loaded object back to the state of a new one, texts included.
  tweaks.Reset();
  EXPECT_EQ(Everything(UserTweaks()), Everything(tweaks));
  EXPECT_EQ(u"", tweaks.ToString());
}

// The object is loaded while the store is still empty, which separates the live query from the
// loaded value.
TEST_F(UserTweaksTest, LogThrownCxxExceptionsSetMeansAnyMachineValueAtCallTime) {
  const UserTweaks tweaks = Loaded();
  Set(HKEY_CURRENT_USER, u"LogThrownCxxExceptions", REG_DWORD, Dword(1));
  EXPECT_FALSE(tweaks.IsLogThrownCxxExceptionsSet());
  // An empty text is enough: the query asks whether the value exists, not what it holds.
  Set(HKEY_LOCAL_MACHINE, u"LogThrownCxxExceptions", REG_SZ, Text(u""));
  EXPECT_TRUE(tweaks.IsLogThrownCxxExceptionsSet());
  // The getter still returns what Load() saw, when nothing was stored.
  EXPECT_FALSE(tweaks.LogThrownCxxExceptions());
}

// The value must be stored before the first GetUserTweaks() call in the process, as that call
// fixes the result. The other tests in this suite therefore build their own objects.
TEST_F(UserTweaksTest, ProcessWideTweaksAreLoadedOnceFromTheRegistry) {
  Set(HKEY_LOCAL_MACHINE, u"AllowDevTools", REG_DWORD, Dword(1));
  IUserTweaks& first = GetUserTweaks();
  EXPECT_TRUE(first.AllowDevTools());
  // With the key deleted, a second load would give false, so the checks below show that the first
  // result is kept.
  registry_.Clear(HKEY_LOCAL_MACHINE, kRegistryRoot);
  EXPECT_EQ(&first, &GetUserTweaks());
  EXPECT_TRUE(GetUserTweaks().AllowDevTools());
}

}  // namespace
}  // namespace productconfig
