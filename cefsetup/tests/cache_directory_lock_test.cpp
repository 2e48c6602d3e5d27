// Processes that share a cache root, each its own cache_slot_holder.
#include "cefsetup/bootstrap/cache_directory_lock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "platform/testing/temp_registry.h"

extern char** environ;

namespace cefsetup::bootstrap {
namespace {

namespace fs = std::filesystem;

// A running cache_slot_holder and what it printed; it ends when its input closes.
class Holder {
 public:
  explicit Holder(const std::string& cacheName) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::string program = CACHE_SLOT_HOLDER;
    char* args[] = {program.data(), const_cast<char*>(cacheName.c_str()), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, program.c_str(), &actions, nullptr, args, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = fdopen(out[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, output_)) {
      std::string text(line);
      if (!text.empty() && text.back() == '\n') text.pop_back();
      if (text == "ready") break;
      const auto eq = text.find('=');
      if (eq != std::string::npos) printed_[text.substr(0, eq)] = text.substr(eq + 1);
    }
  }
  ~Holder() { Stop(); }
  std::string Printed(const std::string& key) const { return printed_.count(key) ? printed_.at(key) : "(none)"; }
  void Kill() {
    kill(pid_, SIGKILL);
    Stop();
  }
  void Stop() {
    if (pid_ < 0) return;
    close(input_);
    std::fclose(output_);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  FILE* output_ = nullptr;
  std::map<std::string, std::string> printed_;
};

class CacheSlotsTest : public ::testing::Test {
 protected:
  CacheSlotsTest() {
    temp_ = fs::canonical(registry_.dir()) / "tmp";
    fs::create_directory(temp_);
    environment_.Set("TMPDIR", temp_.string());
  }
  fs::path Root() const { return temp_ / "Brimlow" / "shared"; }
  std::string Lock(int n) const { return (Root() / (CacheSlotName(n) + ".lock")).string(); }

  platform::testing::TempRegistry registry_;
  fs::path temp_;
  platform::testing::ScopedEnvironment environment_;
};

TEST_F(CacheSlotsTest, ProcessesSharingACacheRootHoldSlotsInTurn) {
  std::vector<std::unique_ptr<Holder>> holders;
  for (int n = 0; n < CacheDirectoryLock::kSlots; ++n) {
    holders.push_back(std::make_unique<Holder>("shared"));
    EXPECT_EQ(holders.back()->Printed("root"), Root().string());
    EXPECT_EQ(holders.back()->Printed("lock"), Lock(n));
    EXPECT_TRUE(fs::is_directory(Root() / CacheSlotName(n)));
    EXPECT_EQ(fs::status(Lock(n)).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  Holder eleventh("shared");
  EXPECT_EQ(eleventh.Printed("root"), Root().string()) << "runs on with the shared root";
  EXPECT_EQ(eleventh.Printed("lock"), "");
  eleventh.Stop();

  holders[3]->Kill();  // its lock file stays, unheld
  EXPECT_TRUE(fs::exists(Lock(3)));
  Holder next("shared");
  EXPECT_EQ(next.Printed("lock"), Lock(3));

  holders[5]->Stop();
  EXPECT_FALSE(fs::exists(Lock(5))) << "a holder that ends removes its lock file";
}

TEST_F(CacheSlotsTest, SlotFoldersAreRemovedAtALaterStartOnceUnheld) {
  fs::create_directories(Root() / "CEF Cache2");
  auto first = std::make_unique<Holder>("shared");
  ASSERT_EQ(first->Printed("lock"), Lock(0));
  {
    Holder second("shared");  // runs the list while the first holds slot 0
    EXPECT_EQ(second.Printed("lock"), Lock(1));
    EXPECT_TRUE(fs::is_directory(Root() / CacheSlotName(0)));
  }
  first->Stop();
  Holder later("shared");
  EXPECT_EQ(later.Printed("lock"), Lock(0));
  EXPECT_FALSE(fs::exists(Root() / "CEF Cache2")) << "legacy folders go at the next start";
  EXPECT_FALSE(fs::exists(Root() / CacheSlotName(1))) << "the unheld slot's folder went";
}

// TMPDIR is a shared 1777 folder where someone planted a link or opened a folder to others:
// nothing of the cache may land where the link points, and the folders used are 0700.
TEST_F(CacheSlotsTest, TheCacheFoldersInASharedTemporaryFolderAreOwnNeverLinked) {
  const fs::path elsewhere = temp_.parent_path() / "elsewhere";
  fs::permissions(temp_, fs::perms::all | fs::perms::sticky_bit);
  const fs::perms privateFolder = fs::perms::owner_all;
  struct Case {
    const char* what;
    std::function<void()> plant;
    bool refused;
  };
  const Case cases[] = {
      {"base is a link", [&] { fs::create_directory_symlink(elsewhere, temp_ / "Brimlow"); }, true},
      {"root is a link",
       [&] {
         fs::create_directory(temp_ / "Brimlow");
         fs::permissions(temp_ / "Brimlow", privateFolder);
         fs::create_directory_symlink(elsewhere, Root());
       },
       true},
      {"base writable by others",
       [&] {
         fs::create_directory(temp_ / "Brimlow");
         fs::permissions(temp_ / "Brimlow", fs::perms::all);
       },
       true},
      {"base and root 0755 from an older start",
       [&] {
         fs::create_directories(Root());
         fs::permissions(temp_ / "Brimlow", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                               fs::perms::others_read | fs::perms::others_exec);
         fs::permissions(Root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_exec);
       },
       false},
      {"nothing there yet", [] {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(temp_ / "Brimlow");
    fs::remove_all(elsewhere);
    fs::create_directory(elsewhere);
    c.plant();
    CacheDirectoryLock lock;
    if (c.refused) {
      EXPECT_THROW(lock.Reserve(u"shared"), std::runtime_error);
      EXPECT_EQ(lock.lockFile(), u"");
    } else {
      EXPECT_EQ(lock.Reserve(u"shared"), Root().u16string());
      EXPECT_EQ(lock.lockFile(), fs::path(Lock(0)).u16string());
      EXPECT_EQ(fs::symlink_status(temp_ / "Brimlow").permissions() & fs::perms::all, privateFolder);
      EXPECT_EQ(fs::symlink_status(Root()).permissions() & fs::perms::all, privateFolder);
    }
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing lands where a link points";
  }
}

// A name is one folder inside the cache base, never a way out of it.
TEST_F(CacheSlotsTest, ACacheNameThatIsNoSingleFolderNameIsRefused) {
  const char16_t withNul[] = u"a\0b";
  const std::u16string refused[] = {u"", u".", u"..", u"../../escaped", u"/abs", u"a/b", u"a\\b",
                                    std::u16string(withNul, 3)};
  for (const std::u16string& name : refused) {
    SCOPED_TRACE(fs::path(name).string());
    CacheDirectoryLock lock;
    EXPECT_THROW(lock.Reserve(name), std::invalid_argument);
  }
  EXPECT_FALSE(fs::exists(temp_ / "Brimlow")) << "refused before anything is made";
  for (const std::u16string_view name : {u"a..b", u"..x", u"x.", u"Cache \u00e9"}) {
    EXPECT_TRUE(IsPlainFolderName(name)) << fs::path(name).string();
  }
}

TEST_F(CacheSlotsTest, InMemoryMakesNoCacheFolderAndNoShaderDiskCache) {
  Holder inMemory("--in-memory");
  EXPECT_EQ(inMemory.Printed("root"), "");
  EXPECT_EQ(inMemory.Printed("lock"), "");
  EXPECT_NE(inMemory.Printed("switches").find("--disable-gpu-shader-disk-cache"), std::string::npos);
  EXPECT_FALSE(fs::exists(temp_ / "Brimlow"));
  Holder onDisk("shared");
  EXPECT_EQ(onDisk.Printed("switches").find("--disable-gpu-shader-disk-cache"), std::string::npos);
}

}  // namespace
}  // namespace cefsetup::bootstrap
