/*
 * Checks which folder GetTempPathW picks as TMPDIR and XDG_RUNTIME_DIR vary, and that the per-user
 * fallback under /tmp is private. The table has to run first: its last rows make the call after
 * which the fallback is inspected on disk.
 */
#include "platform/temp_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/testing/scoped_environment.h"

#include <cstdlib>
#include <string>

namespace {

TEST(TempPathTest, PrefersTmpdirThenTheRuntimeFolderThenAPrivateTmpFolder) {
  const std::string own = "/tmp/brimlow-" + std::to_string(getuid()) + "/";
  struct Case {
    const char* tmpdir;
    const char* runtime;
    std::string expected;
  };
  // Relative and empty values count as unset, and the result ends in one slash whether or not the
  // variable did.
  const Case cases[] = {
      {"/scratch/t", "/run/user/1", "/scratch/t/"},
      {"/scratch/t/", nullptr, "/scratch/t/"},
      {"relative", "/run/user/1", "/run/user/1/"},
      {"", "", own},
      {nullptr, nullptr, own},
  };
  platform::testing::ScopedEnvironment environment;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    environment.Set("TMPDIR", c.tmpdir);
    environment.Set("XDG_RUNTIME_DIR", c.runtime);
    std::u16string path = u"stale";
    EXPECT_EQ(c.expected.size(), GetTempPathW(&path));
    EXPECT_EQ(std::u16string(c.expected.begin(), c.expected.end()), path);
  }
  // The shared /tmp fallback exists now, belongs to this user and is closed to everyone else.
  struct stat status {};
  // lstat reports a symbolic link itself, so a link to a directory would fail the S_ISDIR check.
  ASSERT_EQ(0, lstat(own.c_str(), &status));
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  EXPECT_EQ(getuid(), status.st_uid);
  EXPECT_EQ(0u, status.st_mode & 0077);
  EXPECT_EQ(0u, GetTempPathW(nullptr));
}

}  // namespace
