#include "platform/delayed_removal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/temp_path.h"
#include "platform/text_conversion.h"

namespace platform {
namespace {

// Holds the list's lock file for its life; readers and writers of the list take it.
class ListLock {
 public:
  explicit ListLock(const std::filesystem::path& list)
      : fd_(open((list.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
    if (fd_ >= 0 && flock(fd_, LOCK_EX) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~ListLock() {
    if (fd_ >= 0) close(fd_);
  }
  ListLock(const ListLock&) = delete;
  ListLock& operator=(const ListLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::vector<std::filesystem::path> ReadList(const std::filesystem::path& list) {
  std::vector<std::filesystem::path> folders;
  std::ifstream in(list);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) folders.emplace_back(line);
  }
  return folders;
}

}  // namespace

std::filesystem::path ScheduledRemovalList() {
  std::u16string temp;
  if (GetTempPathW(&temp) == 0) return {};
  return std::filesystem::path(Utf16ToUtf8(temp)) / "brimlow-remove-at-next-start";
}

bool ScheduleRemovalAtNextStart(const std::filesystem::path& folder) {
  const std::filesystem::path list = ScheduledRemovalList();
  if (list.empty() || folder.string().find('\n') != std::string::npos) return false;
  ListLock lock(list);
  if (!lock.held()) return false;
  for (const auto& listed : ReadList(list)) {
    if (listed == folder) return true;
  }
  std::ofstream out(list, std::ios::app);
  out << folder.string() << '\n';
  return static_cast<bool>(out.flush());
}

void RunScheduledRemovals(const std::function<bool(const std::filesystem::path&)>& inUse) {
  const std::filesystem::path list = ScheduledRemovalList();
  if (list.empty()) return;
  ListLock lock(list);
  if (!lock.held()) return;
  std::vector<std::filesystem::path> kept;
  for (const auto& folder : ReadList(list)) {
    std::error_code error;
    if (inUse(folder) || (std::filesystem::remove_all(folder, error), error)) kept.push_back(folder);
  }
  const std::filesystem::path next = list.string() + ".new";
  {
    std::ofstream out(next, std::ios::trunc);
    for (const auto& folder : kept) out << folder.string() << '\n';
    if (!out.flush()) return;
  }
  std::error_code error;
  std::filesystem::rename(next, list, error);
}

}  // namespace platform
