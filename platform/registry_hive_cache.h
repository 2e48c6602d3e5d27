#pragma once
// The two hive files as the store reads and writes them (registry internal). Reads go through a
// cache of the last text read from each file; a change locks the file, re-reads it and replaces
// it at once. Safe from any thread.

#include <filesystem>
#include <functional>
#include <memory>

#include "platform/registry_keys.h"

namespace platform::registry {

enum class Hive { User, Machine };

// The file of the hive, after BRIMLOW_REGISTRY_DIR and the XDG folders.
std::filesystem::path HiveFile(Hive hive);
// Throws RegError (ERROR_ACCESS_DENIED) when whoever runs may not write the hive file (or create
// it), and so may not change the hive.
void CheckWritable(Hive hive);
// The hive as it is on disk now; a missing file is an empty hive. Throws RegError (ERROR_BADDB
// for a damaged file, which is logged).
std::shared_ptr<const KeyMap> LoadHive(Hive hive);
// Changes a hive under its lock: other writers, in this process or another, wait, and each
// change is made to the text the previous one left. Throws RegError.
void ModifyHive(Hive hive, const std::function<void(KeyMap&)>& change);

}  // namespace platform::registry
