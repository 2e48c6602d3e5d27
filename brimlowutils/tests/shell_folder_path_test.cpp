/*
 * Checks which path a folder number gives under the XDG variables, and what an unknown number
 * throws.
 */
#include "brimlowutils/error/shell_folder_path.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <cstdlib>

#include "brimlowutils/error/hresult_error.h"
#include "platform/shell_folders.h"

namespace brimlowutils {
namespace {

TEST(GetShellFolderPathTest, ReadsTheXdgFolders) {
  ASSERT_EQ(0, setenv("HOME", "/home/tester", 1));
  ASSERT_EQ(0, setenv("XDG_CONFIG_HOME", "/srv/config", 1));
  // With the variable unset, the expected path falls back to HOME plus /.local/state.
  ASSERT_EQ(0, unsetenv("XDG_STATE_HOME"));
  EXPECT_EQ(u"/srv/config", GetShellFolderPath(CSIDL_APPDATA));
  EXPECT_EQ(u"/home/tester/.local/state", GetShellFolderPath(CSIDL_LOCAL_APPDATA));
}

TEST(GetShellFolderPathTest, UnknownFolderThrowsWithItsNumber) {
  for (const int csidl : {5, -3}) {
    try {
      GetShellFolderPath(csidl);
      // Reached only when nothing was thrown; ADD_FAILURE records that and lets the loop go on.
      ADD_FAILURE() << csidl;
    } catch (const boost::system::system_error& e) {
      EXPECT_EQ(E_INVALIDARG, e.code().value());
      // Compared by address, since error categories are told apart by identity.
      EXPECT_EQ(&ErrorCategory::Instance(), &e.code().category());
      EXPECT_EQ(
          "cannot get shell path " + std::to_string(csidl) + ": 0x80070057: A parameter is wrong",
          e.what());
    }
  }
}

}  // namespace
}  // namespace brimlowutils
