/*
 * Keeps a list of folders to delete later, one per line, and works it off on request. Scheduling
 * and running each hold one exclusive lock while they read the whole list, change it in memory and
 * write it back, so cooperating processes cannot overwrite each other's entries.
 */
#include "platform/delayed_removal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/temp_path.h"
#include "platform/text_conversion.h"

namespace platform {
namespace {

// The list, open and locked for this process's turn. The temporary folder may be shared (TMPDIR=/tmp),
// so the file is never reached through a link and must be this user's alone, and it is rewritten in
// place: a list someone else could write would name folders for this user's programs to remove.
class LockedList {
 public:
  // Waits for the lock if another holder has it. Each failure ends with fd_ at -1, so callers must
  // check held() before using Read or Write.
  explicit LockedList(const std::filesystem::path& list)
      : fd_(list.empty() ? -1 : open(list.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    struct stat status {};
    // Checks the open descriptor, not the path, so the file examined is the one used. Mode 0600
    // passes the mask, 0644 does not.
    if (fd_ >= 0 && (flock(fd_, LOCK_EX) != 0 || fstat(fd_, &status) != 0 || status.st_uid != getuid() ||
                     (status.st_mode & 0077) != 0)) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~LockedList() {
    // Closing the descriptor also gives up the lock.
    if (fd_ >= 0) close(fd_);
  }
  LockedList(const LockedList&) = delete;
  LockedList& operator=(const LockedList&) = delete;
  bool held() const { return fd_ >= 0; }

  std::vector<std::filesystem::path> Read() const {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    // The bytes gathered so far are also the next file offset.
    while ((n = pread(fd_, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    }
    std::vector<std::filesystem::path> folders;
    // Empty lines are skipped, and a last line without a newline still counts.
    for (std::size_t start = 0, end = 0; start < text.size(); start = end + 1) {
      end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) folders.emplace_back(text.substr(start, end - start));
    }
    return folders;
  }

  bool Write(const std::vector<std::filesystem::path>& folders) const {
    std::string text;
    for (const auto& folder : folders) text += folder.string() + '\n';
    if (ftruncate(fd_, 0) != 0) return false;
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_;
};

}  // namespace

std::filesystem::path ScheduledRemovalList() {
  std::u16string temp;
  if (GetTempPathW(&temp) == 0) return {};
  return std::filesystem::path(Utf16ToUtf8(temp)) / "brimlow-remove-at-next-start";
}

bool ScheduleRemovalAtNextStart(const std::filesystem::path& folder) {
  // Entries are separated by newlines, so such a name would read back as two different folders to
  // delete.
  if (folder.string().find('\n') != std::string::npos) return false;
  LockedList list(ScheduledRemovalList());
  if (!list.held()) return false;
  std::vector<std::filesystem::path> folders = list.Read();
  for (const auto& listed : folders) {
    if (listed == folder) return true;
  }
  folders.push_back(folder);
  return list.Write(folders);
}

// The lock is held while inUse runs, so that callback must not schedule or run removals itself: it
// would wait for this same lock forever.
void RunScheduledRemovals(const std::function<bool(const std::filesystem::path&)>& inUse) {
  LockedList list(ScheduledRemovalList());
  if (!list.held()) return;
  std::vector<std::filesystem::path> kept;
  for (const auto& folder : list.Read()) {
    std::error_code error;
    // The comma runs remove_all and then tests error. A folder that is already missing gives no
    // error and so drops off the list.
    if (inUse(folder) || (std::filesystem::remove_all(folder, error), error)) kept.push_back(folder);
  }
  list.Write(kept);
}

}  // namespace platform
