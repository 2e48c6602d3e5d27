#pragma once
// Which hive holds a key of a predefined root (registry internal): HKEY_CURRENT_USER and
// HKEY_LOCAL_MACHINE their own, HKEY_CLASSES_ROOT the classes of both.

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/registry_hive_cache.h"

namespace platform::registry {

struct Location {
  Hive hive;
  std::u16string path;
};

// Where a key lives; for HKEY_CLASSES_ROOT the user's copy first, then the machine's.
std::vector<Location> Locations(HKEY root, std::u16string_view path);

}  // namespace platform::registry
