/*
 * Turns inotify events into one-shot signals for whoever asked to hear of a change. Each request
 * is kept as pairs of watch descriptor and awaited name; a single detached thread reads the shared
 * inotify descriptor, matches each record against the requests, signals those that match and drops
 * them. A caller that wants the next change too must register again. The request list is touched
 * by both callers and the thread, so it is used only under the mutex.
 */
#include "platform/registry/registry_watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <boost/log/trivial.hpp>

#include "platform/registry/registry_error.h"

namespace platform::registry {
namespace {

namespace fs = std::filesystem;

class ChangeWatcher {
 public:
  static ChangeWatcher& Instance() {
    static auto* watcher = new ChangeWatcher;  // its thread runs until the process ends
    return *watcher;
  }

  void Add(const std::vector<fs::path>& files, HANDLE event) {
    if (fd_ < 0) Fail(ERROR_NOT_ENOUGH_MEMORY);
    Pending pending{{}, event};
    // Held from before the first watch is added until the request is stored: an event that arrives
    // in between waits in Signal and still finds the request.
    std::lock_guard lock(mutex_);
    for (const auto& file : files) {
      // A folder not made yet: watch the nearest one there is for the first name on the way.
      fs::path dir = file.parent_path();
      std::string name = file.filename();
      std::error_code ec;
      // With only /a present, /a/b/c/user.reg ends up as a watch on /a for the name "b".
      while (!dir.empty() && !fs::is_directory(dir, ec) && dir != dir.parent_path()) {
        name = dir.filename();
        dir = dir.parent_path();
      }
      if (dir.empty()) dir = ".";
      // inotify gives the same descriptor for a folder already watched, so several requests may
      // share one.
      const int wd = ::inotify_add_watch(fd_, dir.c_str(), kMask);
      if (wd < 0) Fail(FromErrno(errno, ERROR_CANTREAD));
      pending.targets.emplace_back(wd, name);
    }
    pending_.push_back(std::move(pending));
  }

 private:
  static constexpr std::uint32_t kMask = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE;

  struct Pending {
    std::vector<std::pair<int, std::string>> targets;
    HANDLE event;
  };

  ChangeWatcher() : fd_(::inotify_init1(IN_CLOEXEC)) {
    if (fd_ >= 0) std::thread([this] { Run(); }).detach();
  }

  void Run() {
    alignas(inotify_event) char buffer[16384];
    for (;;) {
      const auto n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && errno == EINTR) continue;
        BOOST_LOG_TRIVIAL(error) << "registry: change notification stopped: " << std::strerror(errno);
        return;
      }
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        // The name is padded with zeros up to len; building the string from a char pointer stops
        // at the first.
        Signal(event->wd, event->len > 0 ? event->name : "", (event->mask & (IN_Q_OVERFLOW | IN_IGNORED)) != 0);
        p += sizeof(inotify_event) + event->len;
      }
    }
  }

  // `everything`: the queue overflowed or a folder went away; wake whoever might be affected.
  void Signal(int wd, const std::string& name, bool everything) {
    std::lock_guard lock(mutex_);
    pending_.remove_if([&](const Pending& pending) {
      const bool hit = std::any_of(pending.targets.begin(), pending.targets.end(), [&](const auto& target) {
        // The overflow record carries descriptor -1 and belongs to no folder, so it wakes every
        // request.
        return wd == -1 || (target.first == wd && (everything || target.second == name));
      });
      if (hit) SetEvent(pending.event);
      return hit;
    });
  }

  int fd_;
  std::mutex mutex_;
  std::list<Pending> pending_;
};

}  // namespace

void NotifyOnChange(const std::vector<fs::path>& files, HANDLE event) {
  ChangeWatcher::Instance().Add(files, event);
}

}  // namespace platform::registry
