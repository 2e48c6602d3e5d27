/*
 * Maps a root to hive paths, user before machine; ApplyStep takes the first existing copy, or the
 * last entry for a new key.
 */
#include "platform/registry/registry_locations.h"

namespace platform::registry {

std::vector<Location> Locations(HKEY root, std::u16string_view path) {
  if (root == HKEY_CURRENT_USER) return {{Hive::User, std::u16string(path)}};
  if (root == HKEY_LOCAL_MACHINE) return {{Hive::Machine, std::u16string(path)}};
  std::u16string classes(u"Software\\Classes");
  if (!path.empty()) classes.append(u"\\").append(path);
  return {{Hive::User, classes}, {Hive::Machine, classes}};
}

}  // namespace platform::registry
