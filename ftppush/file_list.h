#pragma once
// The file-list file: records of a 32-bit little-endian length N and N+1 UTF-16LE code units (the
// path and its terminating NUL), up to the end of the file or a length of 0xFFFFFFFF.

#include <filesystem>
#include <istream>
#include <string>
#include <vector>

namespace ftppush {

// A short record still yields the text up to its first NUL; the list ends when a length cannot be
// read or no code unit of a record can. Never throws for the content.
std::vector<std::u16string> ReadFileList(std::istream& in);

// A file that cannot be opened gives an empty list, with nothing shown.
std::vector<std::u16string> ReadFileList(const std::filesystem::path& path);

}  // namespace ftppush
