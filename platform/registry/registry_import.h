#pragma once
// Importing a registry file into the store, as regedit merges one: its sections in order, keys
// created with their ancestors, "[-path]" deleting a key and "name"=- a value (either missing is
// fine), HKEY_CLASSES_ROOT resolved as its calls resolve it. Safe from any thread.

#include <vector>

#include "platform/registry/registry.h"
#include "platform/registry/registry_file.h"

namespace platform::registry {

// Makes the whole file one change: every section is checked first, then applied to the hives
// under their locks, and each hive written is replaced once. On failure nothing changed:
// ERROR_INVALID_PARAMETER for an unknown root or a name the store does not take,
// ERROR_ACCESS_DENIED for a whole hive to delete or a hive whoever runs may not write, and the
// errors of the calls (ERROR_BADDB, ERROR_CANTWRITE, ...). Only a file failing to be replaced
// after another hive's file was (a disk full between the two) leaves that other hive changed.
LSTATUS ImportSections(const std::vector<regfile::Section>& sections);

}  // namespace platform::registry
