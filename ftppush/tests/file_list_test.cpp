#include "ftppush/file_list.h"

#include <sstream>

#include <gtest/gtest.h>

namespace ftppush {
namespace {

// One record as the host writes it: length, the path, a NUL.
std::string Record(std::u16string_view path) {
  std::string bytes;
  const auto n = static_cast<std::uint32_t>(path.size());
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(n >> shift));
  for (const char16_t c : path) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes + std::string(2, '\0');
}

const std::string kEnd("\xFF\xFF\xFF\xFF", 4);

TEST(FileListTest, Records) {
  using Files = std::vector<std::u16string>;
  struct Case {
    const char* name;
    std::string bytes;
    Files files;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"two", Record(u"/data/a.txt") + Record(u"/data/\u00e9\u4e3c.txt"), {u"/data/a.txt", u"/data/\u00e9\u4e3c.txt"}},
      {"empty path", Record(u"") + Record(u"b"), {u"", u"b"}},
      {"end marker", Record(u"a") + kEnd + Record(u"b"), {u"a"}},
      {"short count", Record(u"a") + std::string("\x01\x00", 2), {u"a"}},
      {"no units", Record(u"a") + std::string("\x05\x00\x00\x00", 4), {u"a"}},
      {"truncated", Record(u"a") + Record(u"abcdef").substr(0, 4 + 2 * 3), {u"a", u"abc"}},
      {"odd byte", Record(u"a") + Record(u"abcdef").substr(0, 4 + 2 * 2 + 1), {u"a", u"ab"}},
      {"text up to the first NUL", Record(std::u16string(u"ab\0cd", 5)) + Record(u"z"), {u"ab", u"z"}},
      {"huge count", std::string("\xFE\xFF\xFF\xFF" "x\0y\0", 8), {u"xy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.bytes);
    EXPECT_EQ(c.files, ReadFileList(in));
  }
}

TEST(FileListTest, MissingFileGivesEmptyList) {
  EXPECT_TRUE(ReadFileList(std::filesystem::path("/nonexistent/ftppush/list.bin")).empty());
  EXPECT_TRUE(ReadFileList(std::filesystem::temp_directory_path()).empty());  // a directory
}

}  // namespace
}  // namespace ftppush
