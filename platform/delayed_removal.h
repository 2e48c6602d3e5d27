#pragma once
// MoveFileExW(path, NULL, MOVEFILE_DELAY_UNTIL_REBOOT) has no Linux form: folders to remove are
// remembered in a per-user list (in the temporary folder of temp_path.h) and removed the next time
// a program runs the list. Concurrent programs share the list under an advisory lock; a list file
// that is a link, or that is not this user's alone, is neither read nor written.
// Safe from any thread.

#include <filesystem>
#include <functional>

namespace platform {

// Adds the folder to the list; false when the list cannot be written.
bool ScheduleRemovalAtNextStart(const std::filesystem::path& folder);

// Removes every listed folder for which inUse is false (with all it holds); folders in use stay
// listed for a later run. Failures leave the entry listed and are otherwise ignored.
void RunScheduledRemovals(const std::function<bool(const std::filesystem::path&)>& inUse);

// Where the list lives; empty when there is no temporary folder.
std::filesystem::path ScheduledRemovalList();

}  // namespace platform
