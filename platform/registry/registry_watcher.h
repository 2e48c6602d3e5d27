#pragma once
// Change notification of the registry store (registry internal): one thread reads inotify
// events for the folders of the hive files (the files themselves are replaced on every write, so
// their folders are watched) and signals each waiting event once. Safe from any thread.

#include <filesystem>
#include <vector>

#include "platform/event.h"

namespace platform::registry {

// Signals `event` once, at the next change of any of `files`. Throws RegError.
void NotifyOnChange(const std::vector<std::filesystem::path>& files, HANDLE event);

}  // namespace platform::registry
