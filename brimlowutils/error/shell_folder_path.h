#pragma once
// The user's shell folders (CSIDL_APPDATA, CSIDL_LOCAL_APPDATA of platform/shell_folders.h).
// Safe from any thread.

#include <string>

namespace brimlowutils {

// Throws, as ThrowHResult does, "cannot get shell path <csidl>" when the folder is unknown.
std::u16string GetShellFolderPath(int csidl);

}  // namespace brimlowutils
