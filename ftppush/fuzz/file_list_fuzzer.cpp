// Any bytes as a file-list file.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "ftppush/file_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<std::u16string> files;
  try {
    files = ftppush::ReadFileList(in);
  } catch (const ftppush::FileListError&) {
    return 0;  // a cut-off record
  }
  std::size_t units = 0;
  for (const auto& file : files) units += file.size();
  if (units > size) __builtin_trap();  // never more text than bytes read
  return 0;
}
