#include "cefsetup/bootstrap/cache_directory_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <stdexcept>

#include "brimlowutils/error/exception_description.h"
#include "platform/delayed_removal.h"
#include "platform/temp_path.h"

namespace cefsetup::bootstrap {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

constexpr int kClaimAttempts = 3;

// An exclusive flock on the file at path, or -1 when another process holds it. The lock must be
// on the file the path still names: a holder that just removed its file leaves a lock on nothing.
int LockSlotFile(const fs::path& path) {
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return -1;
    }
    struct stat held {}, named {};
    if (fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev) {
      return fd;
    }
    close(fd);
  }
  return -1;
}

// The temporary folder may be shared (TMPDIR=/tmp): a folder someone else made or linked there
// would take this user's cache and lock files, so each folder on the way must be this user's own
// directory, reached without a link. One made 0755 by an older start is closed to others; one others
// may write into is refused.
void MakePrivateFolder(const fs::path& folder) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw fs::filesystem_error("cannot make the engine's cache folder", folder,
                               std::error_code(errno, std::generic_category()));
  }
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  struct stat status {};
  const bool own = fd >= 0 && fstat(fd, &status) == 0 && status.st_uid == getuid() && (status.st_mode & 0022) == 0 &&
                   ((status.st_mode & 0077) == 0 || fchmod(fd, 0700) == 0);
  if (fd >= 0) close(fd);
  if (!own) throw std::runtime_error("the engine's cache folder " + folder.string() + " is not this user's own");
}

// A listed folder is in use while the lock file beside it is held.
bool SlotFolderInUse(const fs::path& folder) {
  const int fd = open((folder.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return held;
}

}  // namespace

bool IsPlainFolderName(std::u16string_view name) {
  return !name.empty() && name != u"." && name != u".." && name.find_first_of(u"/\\\0"sv) == std::u16string_view::npos;
}

std::string CacheSlotName(int n) { return "cef" + std::to_string(4896) + "cache" + std::to_string(n); }

CacheDirectoryLock::~CacheDirectoryLock() {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  if (handle_ < 0) return;
  // Removed while still locked, so no one locks the file on its way out.
  if (!lockFile_.empty()) unlink(fs::path(lockFile_).c_str());
  close(handle_);
}

std::u16string CacheDirectoryLock::Reserve(const std::u16string& subdirName) {
  DCHECK_CALLED_ON_VALID_THREAD(threadChecker_);
  if (!IsPlainFolderName(subdirName)) throw std::invalid_argument("The cache name is not a plain folder name");
  std::u16string temp;
  if (GetTempPathW(&temp) == 0) throw std::runtime_error("no temporary folder for the engine's cache");
  if (!fs::is_directory(fs::path(temp))) fs::create_directories(fs::path(temp));
  const fs::path base = fs::path(temp) / "Brimlow";
  MakePrivateFolder(base);
  const fs::path root = base / fs::path(subdirName);
  MakePrivateFolder(root);
  root_ = root.u16string();

  platform::RunScheduledRemovals(SlotFolderInUse);
  for (int i = 0; i < kSlots; ++i) {
    const fs::path legacy = root / ("CEF Cache" + std::to_string(i));
    std::error_code ignored;
    if (fs::exists(legacy, ignored)) platform::ScheduleRemovalAtNextStart(legacy);
  }
  try {
    ClaimSlot();
  } catch (...) {
    brimlowutils::LogException("engine cache reservation", std::current_exception());
  }
  return root_;
}

void CacheDirectoryLock::ClaimSlot() {
  const fs::path root(root_);
  for (int n = 0; n < kSlots; ++n) {
    const fs::path lockFile = root / (CacheSlotName(n) + ".lock");
    const int fd = LockSlotFile(lockFile);
    if (fd < 0) continue;
    handle_ = fd;
    lockFile_ = lockFile.u16string();
    const fs::path folder = root / CacheSlotName(n);
    fs::create_directory(folder);
    platform::ScheduleRemovalAtNextStart(folder);
    return;
  }
}

}  // namespace cefsetup::bootstrap
