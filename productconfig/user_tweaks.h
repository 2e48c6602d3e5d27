/*
 * Declares the tweaks as a read-only style interface and the class that stores them. UserTweaks
 * keeps bools, numbers and texts in three arrays, and three enums give each tweak its place.
 * Load() fills the arrays, after which the plain getters only index into them;
 * IsLogThrownCxxExceptionsSet() is the exception and asks the registry at each call. Most code
 * would reach the tweaks through GetUserTweaks(), while a separately built UserTweaks stays
 * cleared until its Load() is called.
 */
#pragma once
// Hidden switches for support and development, read from the registry once per process under
// "Software\Brimlow Solutions" of both hives. Changes take effect at the next start.
//
// Thread safety: GetUserTweaks() is safe from any thread; the loaded values are immutable, so
// concurrent reads need no lock.

#include <array>
#include <cstdint>
#include <string>

namespace productconfig {

// What callers of GetUserTweaks() see; Load() is left out, so they cannot trigger a reload through
// it. The order of the getters need not match the enums in UserTweaks, as each getter picks its
// field by enum name.
class IUserTweaks {
 public:
  // Unless noted otherwise, a bool getter is true when the stored number is not 0, whether it was
  // stored as a DWORD or as text such as "0x10".
  virtual bool BLISSLCE() const = 0;
  virtual bool TrackPPTCrashes() const = 0;
  virtual bool AllowFullMiniDumps() const = 0;
  virtual bool ShowDebugErrors() const = 0;
  virtual bool AllowOldVideoDevice() const = 0;
  virtual bool LogCapture() const = 0;
  virtual bool MfCapture() const = 0;
  virtual bool CefDisableGPUAcceleration() const = 0;
  virtual bool DebugDisableHooks() const = 0;
  virtual bool BoostLogVerbose() const = 0;
  virtual bool AllowDevTools() const = 0;
  virtual bool AllowCefLogs() const = 0;
  virtual bool AllowRemoteCallsLogs() const = 0;
  virtual bool LogThrownCxxExceptions() const = 0;
  // Needs the exact unlock value in the registry; a plain 1 leaves it false. The same holds for
  // the next getter and the two MediaConvSVR getters.
  virtual bool ResourcesSkipLanguageCheck() const = 0;
  virtual bool ResourcesAllowLocalLanguageFiles() const = 0;
  virtual bool KeepVideoFrameRate() const = 0;
  virtual bool MediaConvSVRSingleUseRegistration() const = 0;
  virtual bool MediaConvSVRMultipleUseRegistration() const = 0;
  virtual bool AllowCefSecondaryProcessCrashDumps() const = 0;
  // Number getters return 0 both for an absent value and for a stored 0, so callers cannot tell
  // the two apart.
  virtual std::uint32_t VideoCaptureMethod() const = 0;
  virtual std::uint32_t VideoGopSize() const = 0;
  virtual std::uint32_t CefAppsDocumentAutoBackupInterval() const = 0;
  // Text getters return a copy, which stays valid whatever later happens to the tweaks. Empty
  // means not set.
  virtual std::u16string BoostLogLevel() const = 0;
  virtual std::u16string CefLogLevel() const = 0;
  virtual std::u16string BLCEFProxy() const = 0;
  // Read from the user hive, as are the two folder texts below; the other texts come from the
  // machine hive.
  virtual std::u16string DevServerUrl() const = 0;
  virtual std::u16string ContentLibPlayerDir() const = 0;
  virtual std::u16string InteractionGalleryPlayerDir() const = 0;
  virtual bool AllowShowStudioClientErrorMsgBoxes() const = 0;
  // Whether the machine hive holds a LogThrownCxxExceptions value at all; read at each call.
  virtual bool IsLogThrownCxxExceptionsSet() const = 0;
  // Clears every tweak: false, 0 and empty.
  virtual void Reset() = 0;
  virtual bool UseLegacySpeechTextEditor() const = 0;
  virtual bool DisableUpdates() const = 0;
  // "Name=value;" for every tweak that is set, bools first, then numbers, then texts; empty when
  // nothing is set.
  virtual std::u16string ToString() const = 0;
  // Negative text wraps to a large number: "-1" reads as 4294967295.
  virtual std::uint32_t ChromeMajorVersionForUserAgent() const = 0;
  virtual bool DisableUserAgentClientHint() const = 0;
  virtual bool UseComLauncher() const = 0;
  // The one bool read from the user hive.
  virtual bool LegacyCompletionSettings() const = 0;
  virtual ~IUserTweaks() = default;
};

// Holds the values in arrays instead of single members, so that Load(), Reset() and ToString() can
// loop over them.
class UserTweaks final : public IUserTweaks {
 public:
  // Each enumerator is the index of a tweak in bools_ and in the kBools table of the source file.
  // A new tweak has to be inserted at the same position in both; otherwise the getters from there
  // on return a neighbour's value.
  enum BoolTweak {
    kBLISSLCE,
    kTrackPPTCrashes,
    kAllowFullMiniDumps,
    kShowDebugErrors,
    kAllowOldVideoDevice,
    kLogCapture,
    kMfCapture,
    kCefDisableGPUAcceleration,
    kDebugDisableHooks,
    kBoostLogVerbose,
    kAllowDevTools,
    kAllowCefLogs,
    kAllowRemoteCallsLogs,
    kResourcesSkipLanguageCheck,
    kResourcesAllowLocalLanguageFiles,
    kLogThrownCxxExceptions,
    kKeepVideoFrameRate,
    kMediaConvSVRSingleUseRegistration,
    kMediaConvSVRMultipleUseRegistration,
    kAllowCefSecondaryProcessCrashDumps,
    kAllowShowStudioClientErrorMsgBoxes,
    kUseLegacySpeechTextEditor,
    kDisableUserAgentClientHint,
    kDisableUpdates,
    kUseComLauncher,
    kLegacyCompletionSettings,
    // Equals the number of entries above, 26, and sizes both arrays. A table with too many rows
    // does not compile, but one with too few does, and its last rows then have a null name.
    kBoolTweakCount
  };
  // Index into numbers_ and kNumbers, under the same ordering rule as BoolTweak.
  enum NumberTweak {
    kVideoCaptureMethod,
    kVideoGopSize,
    kCefAppsDocumentAutoBackupInterval,
    kChromeMajorVersionForUserAgent,
    kNumberTweakCount
  };
  // Index into texts_ and kTexts, again in matching order.
  enum TextTweak {
    kBoostLogLevel,
    kCefLogLevel,
    kBLCEFProxy,
    kDevServerUrl,
    kContentLibPlayerDir,
    kInteractionGalleryPlayerDir,
    kTextTweakCount
  };

  // Starts with every tweak cleared; Load() reads them.
  UserTweaks() = default;

  // Reads every tweak from the registry; a missing key or value leaves the tweak cleared.
  void Load();

  // The getters below read the loaded arrays without touching the registry, so they are cheap
  // enough to call often.
  bool BLISSLCE() const override { return bools_[kBLISSLCE]; }
  bool TrackPPTCrashes() const override { return bools_[kTrackPPTCrashes]; }
  bool AllowFullMiniDumps() const override { return bools_[kAllowFullMiniDumps]; }
  bool ShowDebugErrors() const override { return bools_[kShowDebugErrors]; }
  bool AllowOldVideoDevice() const override { return bools_[kAllowOldVideoDevice]; }
  bool LogCapture() const override { return bools_[kLogCapture]; }
  bool MfCapture() const override { return bools_[kMfCapture]; }
  bool CefDisableGPUAcceleration() const override { return bools_[kCefDisableGPUAcceleration]; }
  bool DebugDisableHooks() const override { return bools_[kDebugDisableHooks]; }
  bool BoostLogVerbose() const override { return bools_[kBoostLogVerbose]; }
  bool AllowDevTools() const override { return bools_[kAllowDevTools]; }
  bool AllowCefLogs() const override { return bools_[kAllowCefLogs]; }
  bool AllowRemoteCallsLogs() const override { return bools_[kAllowRemoteCallsLogs]; }
  bool LogThrownCxxExceptions() const override { return bools_[kLogThrownCxxExceptions]; }
  bool ResourcesSkipLanguageCheck() const override { return bools_[kResourcesSkipLanguageCheck]; }
  bool ResourcesAllowLocalLanguageFiles() const override {
    return bools_[kResourcesAllowLocalLanguageFiles];
  }
  bool KeepVideoFrameRate() const override { return bools_[kKeepVideoFrameRate]; }
  bool MediaConvSVRSingleUseRegistration() const override {
    return bools_[kMediaConvSVRSingleUseRegistration];
  }
  bool MediaConvSVRMultipleUseRegistration() const override {
    return bools_[kMediaConvSVRMultipleUseRegistration];
  }
  bool AllowCefSecondaryProcessCrashDumps() const override {
    return bools_[kAllowCefSecondaryProcessCrashDumps];
  }
  std::uint32_t VideoCaptureMethod() const override { return numbers_[kVideoCaptureMethod]; }
  std::uint32_t VideoGopSize() const override { return numbers_[kVideoGopSize]; }
  std::uint32_t CefAppsDocumentAutoBackupInterval() const override {
    return numbers_[kCefAppsDocumentAutoBackupInterval];
  }
  std::u16string BoostLogLevel() const override { return texts_[kBoostLogLevel]; }
  std::u16string CefLogLevel() const override { return texts_[kCefLogLevel]; }
  std::u16string BLCEFProxy() const override { return texts_[kBLCEFProxy]; }
  std::u16string DevServerUrl() const override { return texts_[kDevServerUrl]; }
  std::u16string ContentLibPlayerDir() const override { return texts_[kContentLibPlayerDir]; }
  std::u16string InteractionGalleryPlayerDir() const override {
    return texts_[kInteractionGalleryPlayerDir];
  }
  bool AllowShowStudioClientErrorMsgBoxes() const override {
    return bools_[kAllowShowStudioClientErrorMsgBoxes];
  }
  // Does not use bools_: it tells a value stored as 0 from no value at all, which
  // LogThrownCxxExceptions() cannot.
  bool IsLogThrownCxxExceptionsSet() const override;
  void Reset() override;
  bool UseLegacySpeechTextEditor() const override { return bools_[kUseLegacySpeechTextEditor]; }
  bool DisableUpdates() const override { return bools_[kDisableUpdates]; }
  std::u16string ToString() const override;
  std::uint32_t ChromeMajorVersionForUserAgent() const override {
    return numbers_[kChromeMajorVersionForUserAgent];
  }
  bool DisableUserAgentClientHint() const override { return bools_[kDisableUserAgentClientHint]; }
  bool UseComLauncher() const override { return bools_[kUseComLauncher]; }
  bool LegacyCompletionSettings() const override { return bools_[kLegacyCompletionSettings]; }

 private:
  // The braces zero the bools and numbers; without them a newly built object would hold
  // indeterminate values. The strings start empty by themselves.
  std::array<bool, kBoolTweakCount> bools_{};
  std::array<std::uint32_t, kNumberTweakCount> numbers_{};
  std::array<std::u16string, kTextTweakCount> texts_;
};

// The process-wide tweaks, loaded on the first call (from any thread) and never reloaded.
IUserTweaks& GetUserTweaks();

}  // namespace productconfig
