#pragma once
// The file-list file: records of a 32-bit little-endian length N and N+1 UTF-16LE code units (the
// path and its terminating NUL), up to the end of the file or a length of 0xFFFFFFFF.

#include <filesystem>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ftppush {

// A record that runs past the end of the list: a cut-off list must not upload a shorter path (a
// different file) as if nothing had happened.
class FileListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Each path is the text of its record up to the first NUL. The list ends at the end of the file or
// at a length of 0xFFFFFFFF; a length or a record cut short throws FileListError.
std::vector<std::u16string> ReadFileList(std::istream& in);

// A file that cannot be opened gives an empty list, with nothing shown.
std::vector<std::u16string> ReadFileList(const std::filesystem::path& path);

}  // namespace ftppush
