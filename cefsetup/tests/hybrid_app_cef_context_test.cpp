/*
 * Checks how a context turns a proxy, an optional cache folder name and registry tweaks into CEF
 * init options and browser process options. The tests write tweak values to a temporary registry
 * through Tweaks, build the context from the loaded result and then read both option sets. Without
 * a folder name the cache stays in memory and nothing is created on disk. With a name, a folder
 * below TMPDIR is claimed by means of a lock file.
 */
#include "cefsetup/bootstrap/hybrid_app_cef_context.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_registry.h"

namespace cefsetup::bootstrap {
namespace {

namespace fs = std::filesystem;
using platform::testing::Dword;

class HybridAppCefContextTest : public ::testing::Test {
 protected:
  // TMPDIR points into the test's own directory, so a cache folder made by the context lands there
  // and can be checked by path.
  HybridAppCefContextTest() {
    fs::create_directory(registry_.dir() / "tmp");
    environment_.Set("TMPDIR", (registry_.dir() / "tmp").string());
  }
  // Writes the values first and loads afterwards, so the returned tweaks include them. The
  // reference is to the fixture's member and stays valid as long as the fixture.
  const productconfig::IUserTweaks& Tweaks(std::initializer_list<std::pair<const char16_t*, DWORD>> set) {
    for (const auto& [name, value] : set) {
      registry_.Set(HKEY_LOCAL_MACHINE, u"Software\\Brimlow Solutions", name, REG_DWORD, Dword(value));
    }
    tweaks_.Load();
    return tweaks_;
  }

  platform::testing::TempRegistry registry_;
  platform::testing::ScopedEnvironment environment_;
  productconfig::UserTweaks tweaks_;
};

TEST_F(HybridAppCefContextTest, InMemoryOptionsComeFromTheDefaultsAndTheTweaks) {
  const ProxyOverride proxy{ProxyOverride::Server{u"h:1"}};
  HybridAppCefContext context(proxy, Tweaks({{u"ChromeMajorVersionForUserAgent", 100},
                                             {u"CefDisableGPUAcceleration", 1},
                                             {u"BLISSLCE", 1},
                                             {u"DisableUserAgentClientHint", 1}}));
  const CefInitOptions init = context.GetCefInitOptions();
  EXPECT_TRUE(init.multiThreadedMessageLoop);
  EXPECT_TRUE(init.useProfileDirectories);
  EXPECT_TRUE(init.inMemoryCache);
  EXPECT_FALSE(init.cachePath);
  EXPECT_EQ(init.module, nullptr);
  EXPECT_EQ(init.logSeverity, LogSeverity::disabled);
  EXPECT_EQ(init.logFile, u"");
  EXPECT_EQ(init.chromeMajorVersion, 100);
  EXPECT_FALSE(fs::exists(registry_.dir() / "tmp" / "Brimlow"));

  const BrowserProcessOptions o = context.GetBrowserProcessOptions();
  EXPECT_TRUE(o.allowFileAccess && o.disableExtensions && o.autoplayWithoutUserGesture && o.forceRendererAccessibility);
  EXPECT_TRUE(o.disableGpu);
  EXPECT_TRUE(o.disableGpuShaderDiskCache);
  EXPECT_TRUE(o.ignoreCertificateErrors);
  EXPECT_TRUE(o.disableUserAgentClientHint);
  EXPECT_EQ(o.proxy, proxy);
}

TEST_F(HybridAppCefContextTest, DiskCacheIsReservedOnceUnderTheNamedFolder) {
  HybridAppCefContext context(u"named", ProxyOverride{}, Tweaks({}));
  // The cache path is expected with symbolic links resolved. Canonical needs an existing path, so
  // it is applied to the registry directory before the remaining parts are appended.
  const fs::path root = fs::canonical(registry_.dir()) / "tmp" / "Brimlow" / "named";
  const CefInitOptions first = context.GetCefInitOptions();
  EXPECT_FALSE(first.inMemoryCache);
  // No version tweak was set, and the options then carry 0.
  EXPECT_EQ(first.chromeMajorVersion, 0);
  ASSERT_TRUE(first.cachePath);
  EXPECT_EQ(fs::path(*first.cachePath), root);
  EXPECT_EQ(context.GetCefInitOptions().cachePath, first.cachePath);
  EXPECT_TRUE(fs::exists(root / "cef4896cache0.lock"));
  EXPECT_FALSE(fs::exists(root / "cef4896cache1.lock")) << "a second fill claims nothing more";

  const BrowserProcessOptions o = context.GetBrowserProcessOptions();
  EXPECT_FALSE(o.disableGpu || o.disableGpuShaderDiskCache || o.ignoreCertificateErrors || o.disableUserAgentClientHint);
  EXPECT_EQ(o.proxy, ProxyOverride{});
}

}  // namespace
}  // namespace cefsetup::bootstrap
