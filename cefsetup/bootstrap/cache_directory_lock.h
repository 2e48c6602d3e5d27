#pragma once
// The engine's cache root and this process's claim on one of its ten slots. Two processes that
// share a cache root each hold another slot's lock file (an advisory flock on a 0600 file named
// cef4896cache<N>.lock); a process that finds all ten held runs on without a claim. A claim ends
// with its holder, also when the holder is killed.
//
// The cache base and root are this user's own 0700 directories, never reached through a link: the
// temporary folder may be shared.
//
// The numbered folders beside the lock files, and the legacy "CEF Cache<N>" folders, are listed
// for removal at a later start (platform/delayed_removal.h); a folder whose slot is held is kept.
//
// Thread: made, used and destroyed on one thread (the main thread, while the engine starts).

#include <string>
#include <string_view>

#include "platform/thread_checker.h"

namespace cefsetup::bootstrap {

class CacheDirectoryLock {
 public:
  static constexpr int kSlots = 10;

  CacheDirectoryLock() = default;
  CacheDirectoryLock(const CacheDirectoryLock&) = delete;
  CacheDirectoryLock& operator=(const CacheDirectoryLock&) = delete;
  // Gives up the claim and removes its lock file.
  ~CacheDirectoryLock();

  // Makes <temporary folder>/Brimlow/<subdirName> (with its parents; a failure throws
  // std::filesystem::filesystem_error; no temporary folder, or a folder on the way that is a link,
  // another user's or writable by others, std::runtime_error) and claims the first
  // free slot there. Returns the root. Once per object. A name that is no plain folder name throws
  // std::invalid_argument.
  std::u16string Reserve(const std::u16string& subdirName);

  const std::u16string& root() const { return root_; }
  // The held lock file; empty without a claim.
  const std::u16string& lockFile() const { return lockFile_; }

 private:
  void ClaimSlot();

  platform::ThreadChecker threadChecker_;
  std::u16string root_;
  std::u16string lockFile_;
  int handle_ = -1;
};

// A cache name stays inside the cache base: one folder name, as Windows would take it (no
// separator, no NUL, not "." or "..", not empty).
bool IsPlainFolderName(std::u16string_view name);

// "cef4896cache<n>".
std::string CacheSlotName(int n);

}  // namespace cefsetup::bootstrap
