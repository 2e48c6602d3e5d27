// Feeds arbitrary text to the hive file parser. Whatever it accepts must survive being written
// and read again unchanged; anything it rejects must be a FormatError.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/registry/registry_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // An odd first byte gets the header put in front, so the fuzzer spends its time past it.
  std::string text = (data[0] & 1) != 0 ? "Windows Registry Editor Version 5.00\n" : "";
  text.append(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<platform::regfile::Section> sections;
  try {
    sections = platform::regfile::Parse(text);
  } catch (const platform::regfile::FormatError&) {
    return 0;
  }
  if (platform::regfile::Parse(platform::regfile::Format(sections)) != sections) std::abort();
  return 0;
}
