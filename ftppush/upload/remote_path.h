#pragma once
// Where a local file goes on the server: its path relative to the local base directory, under the
// remote directory. Pure text work, no file system.

#include <optional>
#include <optional>
#include <string>
#include <string_view>

namespace ftppush {

// The path of `file` relative to `base`, components joined with '\' ("..\" for each base component
// the file does not share). `file` unchanged when `base` is empty, when exactly one of the two is a
// network path (\\server\...), when their servers differ, or when their drives differ (the text before
// a first ':' that comes before any separator; empty without one, so two POSIX paths share a
// drive). Comparisons ignore case, except between two POSIX paths (no drive, not network paths):
// there "Site" and "site" are two folders.
std::u16string RelativePath(const std::u16string& file, const std::u16string& base);

// The relative path with its "." and ".." components resolved, components joined with '/' (a
// leading separator dropped); nullopt when it leads above its starting folder ("..\x", "a/../../x").
std::optional<std::u16string> ResolveDots(std::u16string_view relativePath);

// `remoteDirectory` + "/" + the relative path (just the latter when the directory is empty), with
// every run of '\' and '/' made one '/'.
std::u16string RemotePath(const std::u16string& remoteDirectory, const std::u16string& file,
                          const std::u16string& base);

// The text before the last '/' (empty without one).
std::u16string RemoteParent(const std::u16string& remotePath);

}  // namespace ftppush
