#include "cefsetup/bootstrap/cef_settings_fill.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/testing/temp_registry.h"

namespace cefsetup::bootstrap {
namespace {

namespace fs = std::filesystem;

// An installed layout in a scratch folder: bin/panehost, bin/CefSecondaryProcess, res/cef/locales.
class StagedTreeTest : public ::testing::Test {
 protected:
  StagedTreeTest() {
    fs::create_directories(root() / "bin");
    fs::create_directories(root() / "res" / "cef" / "locales");
    std::ofstream(root() / "bin" / "panehost") << "program";
    std::ofstream(root() / "bin" / "CefSecondaryProcess") << "helper";
    fs::create_directory_symlink(root() / "bin", root() / "linked-bin");
  }
  fs::path root() const { return fs::canonical(registry_.dir()) / "install"; }
  CefInstallPaths Paths() const { return CefInstallPaths::ForExecutable(root() / "linked-bin" / "panehost"); }

  platform::testing::TempRegistry registry_;  // XDG_CONFIG_HOME in the scratch folder too
};

TEST_F(StagedTreeTest, InstallPathsFollowTheProgramsRealFolder) {
  const CefInstallPaths paths = Paths();
  const fs::path profile =
      fs::path(std::getenv("XDG_CONFIG_HOME")) / "Brimlow Solutions" / (std::string(BRIMLOW_PRODUCT_NAME) + " 1");
  EXPECT_EQ(fs::path(paths.exeDir), root() / "bin");
  EXPECT_EQ(fs::path(paths.installRoot), root());
  EXPECT_EQ(fs::path(paths.resourcesDir), root() / "res" / "cef");
  EXPECT_EQ(fs::path(paths.localesDir), root() / "res" / "cef" / "locales");
  EXPECT_EQ(fs::path(paths.subprocessExe), root() / "bin" / "CefSecondaryProcess");
  EXPECT_EQ(fs::path(paths.profileDir), profile);
  EXPECT_EQ(fs::path(paths.userDataDir), profile / "CEF User Data");
}

TEST_F(StagedTreeTest, FillsTheSettingsFromTheOptions) {
  struct Case {
    bool inMemory;
    std::optional<std::u16string> cachePath;
    std::int32_t chrome;
    LogSeverity severity;
    std::u16string expectedCache;
    std::u16string expectedProduct;
    cef_log_severity_t expectedSeverity;
    std::u16string expectedLogFile;
  };
  const Case cases[] = {
      {false, u"/c/root", 0, LogSeverity::disabled, u"/c/root", u"", LOGSEVERITY_DISABLE, u""},
      {true, u"/c/root", 100, LogSeverity::verbose, u"", u"Chrome/100.0.0.0", LOGSEVERITY_VERBOSE, u"/l/cef.log"},
      {false, std::nullopt, 7, LogSeverity::info, u"", u"Chrome/7.0.0.0", LOGSEVERITY_INFO, u"/l/cef.log"},
      {false, u"/c/root", 0, LogSeverity::warning, u"/c/root", u"", LOGSEVERITY_WARNING, u"/l/cef.log"},
      {false, u"/c/root", 0, LogSeverity::error, u"/c/root", u"", LOGSEVERITY_ERROR, u"/l/cef.log"},
  };
  const CefInstallPaths paths = Paths();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    CefInitOptions options;
    options.multiThreadedMessageLoop = options.useProfileDirectories = true;
    options.inMemoryCache = cases[i].inMemory;
    options.cachePath = cases[i].cachePath;
    options.chromeMajorVersion = cases[i].chrome;
    options.logSeverity = cases[i].severity;
    options.logFile = u"/l/cef.log";
    const CefSettings s = MakeCefSettings(options, paths);
    EXPECT_EQ(s.windowless_rendering_enabled, 1);
    EXPECT_EQ(s.multi_threaded_message_loop, 1);
    EXPECT_EQ(s.no_sandbox, 0) << "the bootstrapper's to set";
    EXPECT_EQ(s.resources_dir_path, CefString(paths.resourcesDir));
    EXPECT_EQ(s.locales_dir_path, CefString(paths.localesDir));
    EXPECT_EQ(s.browser_subprocess_path, CefString(paths.subprocessExe));
    EXPECT_EQ(s.user_data_path, CefString(paths.userDataDir));
    EXPECT_EQ(s.cache_path, CefString(cases[i].expectedCache));
    EXPECT_EQ(s.user_agent_product, CefString(cases[i].expectedProduct));
    EXPECT_EQ(s.log_severity, cases[i].expectedSeverity);
    EXPECT_EQ(s.log_file, CefString(cases[i].expectedLogFile));
  }
}

TEST_F(StagedTreeTest, FailsOnEachMissingPathWithItsText) {
  const CefInstallPaths paths = Paths();
  std::u16string CefInstallPaths::*const missing[] = {&CefInstallPaths::resourcesDir, &CefInstallPaths::localesDir,
                                                      &CefInstallPaths::subprocessExe};
  for (const auto member : missing) {
    CefInstallPaths broken = paths;
    broken.*member += u"-gone";
    SCOPED_TRACE(fs::path(broken.*member).string());
    try {
      MakeCefSettings(CefInitOptions{}, broken);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "CEF path doesn't exist: " + fs::path(broken.*member).string());
    }
  }
  CefInstallPaths noUserData = paths;
  noUserData.userDataDir = u"/nonexistent/user-data";
  CefInitOptions options;
  options.useProfileDirectories = true;
  EXPECT_EQ(MakeCefSettings(options, noUserData).user_data_path, CefString(u"/nonexistent/user-data"));
}

}  // namespace
}  // namespace cefsetup::bootstrap
