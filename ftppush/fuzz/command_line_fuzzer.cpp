// Any UTF-16 text as ftppush's command line: split it, decode the arguments, read the job.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ftppush/command_line.h"
#include "ftppush/job.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string line(size / 2, u'\0');
  for (std::size_t i = 0; i < line.size(); ++i)
    line[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
  const auto tokens = ftppush::SplitCommandLine(line);
  for (const auto& token : tokens) {
    (void)ftppush::DecodeHexArgument(token);
    (void)ftppush::DirectoryPart(token);
  }
  (void)ftppush::ReadJob(tokens, "/default/uploader.xml");
  return 0;
}
