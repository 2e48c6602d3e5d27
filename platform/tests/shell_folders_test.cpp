/*
 * Checks how SHGetFolderPathW derives two per-user folders from HOME and the XDG variables, and
 * which arguments it refuses. Both tests start from a stale string, so the result shows whether
 * the call wrote to it.
 */
#include "platform/shell_folders.h"

#include <gtest/gtest.h>

#include "platform/testing/scoped_environment.h"

#include <cstdlib>

namespace {

TEST(ShellFoldersTest, MapsTheFoldersToXdgDirectories) {
  struct Case {
    const char* home;
    const char* config;
    const char* state;
    std::u16string appData;
    std::u16string localAppData;
  };
  // An unset, empty or relative XDG variable falls back to a folder under HOME, and a trailing
  // slash there is not doubled: "/home/u/" gives "/home/u/.config". The last row checks that UTF-8
  // bytes in HOME arrive as UTF-16.
  const Case cases[] = {
      {"/home/u", "/xdg/config", "/xdg/state", u"/xdg/config", u"/xdg/state"},
      {"/home/u", nullptr, nullptr, u"/home/u/.config", u"/home/u/.local/state"},
      {"/home/u/", "", "relative/state", u"/home/u/.config", u"/home/u/.local/state"},
      {"/home/\xc3\xa9t\xc3\xa9", nullptr, nullptr, u"/home/\u00e9t\u00e9/.config",
       u"/home/\u00e9t\u00e9/.local/state"},
  };
  platform::testing::ScopedEnvironment environment;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    environment.Set("HOME", c.home);
    environment.Set("XDG_CONFIG_HOME", c.config);
    environment.Set("XDG_STATE_HOME", c.state);
    std::u16string path = u"stale";
    EXPECT_EQ(S_OK, SHGetFolderPathW(CSIDL_APPDATA, SHGFP_TYPE_CURRENT, &path));
    EXPECT_EQ(c.appData, path);
    path = u"stale";
    EXPECT_EQ(S_OK, SHGetFolderPathW(CSIDL_LOCAL_APPDATA, SHGFP_TYPE_CURRENT, &path));
    EXPECT_EQ(c.localAppData, path);
  }
}

TEST(ShellFoldersTest, RejectsOtherFolders) {
  std::u16string path = u"stale";
  for (const int csidl : {0, 0x0005, 0x0023, -1}) {
    EXPECT_EQ(E_INVALIDARG, SHGetFolderPathW(csidl, SHGFP_TYPE_CURRENT, &path)) << csidl;
  }
  // A refused folder leaves the output string as it was.
  EXPECT_EQ(u"stale", path);
  EXPECT_EQ(E_POINTER, SHGetFolderPathW(CSIDL_APPDATA, SHGFP_TYPE_CURRENT, nullptr));
}

}  // namespace
