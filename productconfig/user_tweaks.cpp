/*
 * Loads the tweaks from the registry and turns them back into text. Three tables give the value
 * name of each tweak, and its hive where that varies; a table row and the field it fills share one
 * index, the matching enum value in UserTweaks. Load() walks the tables to fill the arrays, and
 * ToString() walks them again to name what is set. GetUserTweaks() does the load once and hands
 * out that object from then on.
 */
#include "productconfig/user_tweaks.h"

#include "productconfig/registry_values.h"

namespace productconfig {
namespace {

// The unlock value four tweaks need; any other number, 1 included, leaves them off.
constexpr std::uint32_t kUnlockValue = 0x4B1D7A2C;

// Names a hive in the tables; Load() maps it to a key it has already opened, so each hive is
// opened once per load and not once per value.
enum class Hive { kCurrentUser, kLocalMachine };

// With `needsUnlock` the stored number must equal kUnlockValue; without it, any non-zero number
// turns the tweak on.
struct BoolInfo {
  const char16_t* name;
  Hive hive;
  bool needsUnlock;
};

// In field order; ToString() lists set tweaks in this order.
constexpr BoolInfo kBools[UserTweaks::kBoolTweakCount] = {
    {u"BLISSLCE", Hive::kLocalMachine, false},
    {u"TrackPPTCrashes", Hive::kLocalMachine, false},
    {u"AllowFullMiniDumps", Hive::kLocalMachine, false},
    {u"ShowDebugErrors", Hive::kLocalMachine, false},
    {u"AllowOldVideoDevice", Hive::kLocalMachine, false},
    {u"LogCapture", Hive::kLocalMachine, false},
    {u"MfCapture", Hive::kLocalMachine, false},
    {u"CefDisableGPUAcceleration", Hive::kLocalMachine, false},
    {u"DebugDisableHooks", Hive::kLocalMachine, false},
    {u"BoostLogVerbose", Hive::kLocalMachine, false},
    {u"AllowDevTools", Hive::kLocalMachine, false},
    {u"AllowCefLogs", Hive::kLocalMachine, false},
    {u"AllowRemoteCallsLogs", Hive::kLocalMachine, false},
    {u"ResourcesSkipLanguageCheck", Hive::kLocalMachine, true},
    {u"ResourcesAllowLocalLanguageFiles", Hive::kLocalMachine, true},
    {u"LogThrownCxxExceptions", Hive::kLocalMachine, false},
    {u"KeepVideoFrameRate", Hive::kLocalMachine, false},
    {u"MediaConvSVRSingleUseRegistration", Hive::kLocalMachine, true},
    {u"MediaConvSVRMultipleUseRegistration", Hive::kLocalMachine, true},
    {u"AllowCefSecondaryProcessCrashDumps", Hive::kLocalMachine, false},
    {u"AllowShowStudioClientErrorMsgBoxes", Hive::kLocalMachine, false},
    {u"UseLegacySpeechTextEditor", Hive::kLocalMachine, false},
    {u"DisableUserAgentClientHint", Hive::kLocalMachine, false},
    {u"DisableUpdates", Hive::kLocalMachine, false},
    {u"UseComLauncher", Hive::kLocalMachine, false},
    {u"LegacyCompletionSettings", Hive::kCurrentUser, false},
};

// All numbers live in the machine hive.
constexpr const char16_t* kNumbers[UserTweaks::kNumberTweakCount] = {
    u"VideoCaptureMethod",
    u"VideoGopSize",
    u"CefAppsDocumentAutoBackupInterval",
    u"ChromeMajorVersionForUserAgent",
};

struct TextInfo {
  const char16_t* name;
  Hive hive;
};

// The rows must keep the order of UserTweaks::TextTweak, because the row index is also the index
// into texts_.
constexpr TextInfo kTexts[UserTweaks::kTextTweakCount] = {
    {u"BoostLogLevel", Hive::kLocalMachine},
    {u"CefLogLevel", Hive::kLocalMachine},
    {u"BLCEFProxy", Hive::kLocalMachine},
    {u"DevServerUrl", Hive::kCurrentUser},
    {u"ContentLibPlayerDir", Hive::kCurrentUser},
    {u"InteractionGalleryPlayerDir", Hive::kCurrentUser},
};

}  // namespace

// A key that cannot be opened stays null, and the read functions answer null with 0 or empty text.
// Each field is overwritten, so a repeated load also clears tweaks whose value has gone.
void UserTweaks::Load() {
  const UniqueRegistryKey user = OpenRegistryKey(HKEY_CURRENT_USER, kRegistryRoot, KEY_READ);
  const UniqueRegistryKey machine = OpenRegistryKey(HKEY_LOCAL_MACHINE, kRegistryRoot, KEY_READ);
  // Returns a borrowed handle; `user` and `machine` keep ownership and close the keys when Load()
  // ends.
  const auto keyOf = [&](Hive hive) {
    return hive == Hive::kCurrentUser ? user.get() : machine.get();
  };

  for (int i = 0; i < kBoolTweakCount; ++i) {
    const std::uint32_t number = ReadRegistryNumber(keyOf(kBools[i].hive), kBools[i].name);
    // A stored 1 turns on AllowDevTools but leaves ResourcesSkipLanguageCheck off.
    bools_[i] = kBools[i].needsUnlock ? number == kUnlockValue : number != 0;
  }
  for (int i = 0; i < kNumberTweakCount; ++i)
    numbers_[i] = ReadRegistryNumber(machine.get(), kNumbers[i]);
  for (int i = 0; i < kTextTweakCount; ++i)
    texts_[i] = ReadRegistryText(keyOf(kTexts[i].hive), kTexts[i].name);
}

bool UserTweaks::IsLogThrownCxxExceptionsSet() const {
  const UniqueRegistryKey machine = OpenRegistryKey(HKEY_LOCAL_MACHINE, kRegistryRoot, KEY_READ);
  // With null for type, data and size, the call only tells whether the value exists, so its type
  // and content do not matter.
  return machine && RegQueryValueExW(machine.get(), kBools[kLogThrownCxxExceptions].name, nullptr,
                                     nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

void UserTweaks::Reset() {
  bools_.fill(false);
  numbers_.fill(0);
  for (std::u16string& text : texts_) text.clear();
}

std::u16string UserTweaks::ToString() const {
  std::u16string text;
  for (int i = 0; i < kBoolTweakCount; ++i) {
    if (bools_[i]) text.append(kBools[i].name).append(u"=true;");
  }
  for (int i = 0; i < kNumberTweakCount; ++i) {
    // 0 counts as not set, so a stored 0 and an absent value look the same here.
    if (numbers_[i] == 0) continue;
    const std::string digits = std::to_string(numbers_[i]);
    text.append(kNumbers[i]).append(u"=").append(digits.begin(), digits.end()).append(u";");
  }
  for (int i = 0; i < kTextTweakCount; ++i) {
    if (!texts_[i].empty()) text.append(kTexts[i].name).append(u"=").append(texts_[i]).append(u";");
  }
  return text;
}

IUserTweaks& GetUserTweaks() {
  // C++ runs the initializer of a function-local static once, and other threads arriving meanwhile
  // wait for it, so no caller sees a half-loaded object.
  static UserTweaks* const tweaks = [] {
    auto* loaded = new UserTweaks;  // lives until exit: loggers may read it during shutdown
    loaded->Load();
    return loaded;
  }();
  return *tweaks;
}

}  // namespace productconfig
