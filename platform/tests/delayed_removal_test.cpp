/*
 * Checks the list of folders to be removed at a later start: folders in use stay listed, and a
 * list with unsuitable permissions or behind a link is ignored. Each test points TMPDIR at its own
 * folder, so the list and the victims are kept apart from the real ones.
 */
#include "platform/delayed_removal.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/testing/scoped_environment.h"
#include "platform/testing/temp_dir.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

class DelayedRemovalTest : public ::testing::Test {
 protected:
  // The list's location must be redirected before a test first schedules or runs anything.
  DelayedRemovalTest() { environment_.Set("TMPDIR", dir_.path().string()); }
  fs::path Folder(const char* name) {
    // The inner folder makes removal prove that it takes a whole tree.
    fs::create_directories(dir_.path() / name / "inside");
    return dir_.path() / name;
  }

  testing::TempDir dir_;
  testing::ScopedEnvironment environment_;
};

TEST_F(DelayedRemovalTest, RemovesListedFoldersNotInUseAndKeepsTheOthersListed) {
  const fs::path free = Folder("free"), busy = Folder("busy");
  ASSERT_TRUE(ScheduleRemovalAtNextStart(free));
  ASSERT_TRUE(ScheduleRemovalAtNextStart(busy));
  ASSERT_TRUE(ScheduleRemovalAtNextStart(busy));  // listed once
  EXPECT_EQ(fs::status(ScheduledRemovalList()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The callback answers whether a folder is in use; true keeps both the folder and its entry.
  RunScheduledRemovals([&](const fs::path& f) { return f == busy; });
  EXPECT_FALSE(fs::exists(free));
  EXPECT_TRUE(fs::exists(busy / "inside"));
  int asked = 0;
  RunScheduledRemovals([&](const fs::path& f) {
    EXPECT_EQ(f, busy) << "only what was kept is still listed";
    ++asked;
    return false;
  });
  // One call also shows that scheduling busy twice left a single entry.
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(fs::exists(busy));
}

TEST_F(DelayedRemovalTest, ListOthersCouldWriteOrALinkIsNotUsed) {
  const fs::path victim = Folder("victim");
  std::ofstream(ScheduledRemovalList()) << victim.string() << '\n';
  fs::permissions(ScheduledRemovalList(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_write);
  RunScheduledRemovals([](const fs::path&) { return false; });
  EXPECT_TRUE(fs::exists(victim)) << "a list others may write names nothing";
  EXPECT_FALSE(ScheduleRemovalAtNextStart(Folder("mine")));

  fs::remove(ScheduledRemovalList());
  const fs::path elsewhere = dir_.path() / "elsewhere";
  std::ofstream(elsewhere) << victim.string() << '\n';
  // Owner-only permissions leave the link itself as the reason for refusing this list.
  fs::permissions(elsewhere, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(elsewhere, ScheduledRemovalList());
  RunScheduledRemovals([](const fs::path&) { return false; });
  EXPECT_TRUE(fs::exists(victim)) << "a linked list is not followed";
}

}  // namespace
}  // namespace platform
