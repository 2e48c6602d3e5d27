#pragma once
// The two hive files as the store reads and writes them (registry internal). Reads go through a
// cache of the last text read from each file; a change locks the files it writes, re-reads them
// and replaces each at once. Safe from any thread.

#include <array>
#include <filesystem>
#include <functional>
#include <vector>
#include <memory>
#include <optional>

#include "platform/registry/registry_keys.h"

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

// The hives as one change sees them: those it holds the lock of as it left them so far, the
// others as they are on disk.
class HiveChange {
 public:
  // Lasts until the next Write.
  const KeyMap& Read(Hive hive);
  // The hive to change. Asking for a hive whose lock the change does not hold starts the change
  // over, holding that lock too.
  KeyMap& Write(Hive hive);

 private:
  friend void ModifyHives(const std::vector<Hive>&, const std::function<void(HiveChange&)>&);
  struct Held {
    bool locked = false;
    std::shared_ptr<const KeyMap> read;
    std::optional<KeyMap> written;
  };
  std::array<Held, 2> hives_;
};

// Makes `change` to the hives as one, under their locks: other writers, in this process or
// another, wait, and the change is made to what the previous one left. Each hive written is
// replaced once, after `change` returned; when it throws, nothing changes. Throws RegError.
void ModifyHives(const std::vector<Hive>& hives, const std::function<void(HiveChange&)>& change);
void ModifyHive(Hive hive, const std::function<void(KeyMap&)>& change);

}  // namespace platform::registry
