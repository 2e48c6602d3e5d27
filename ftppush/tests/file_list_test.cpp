/*
 * Checks the reader of the binary file list, on byte strings built in memory and on file system
 * paths. Each in-memory case expects either the exact paths or a FileListError. A record that is
 * cut short must throw, while a path that cannot be read as a file gives an empty list.
 */
#include "ftppush/file_list.h"

#include <optional>
#include <sstream>

#include <gtest/gtest.h>

namespace ftppush {
namespace {

// One record as the host writes it: length, the path, a NUL.
std::string Record(std::u16string_view path) {
  std::string bytes;
  const auto n = static_cast<std::uint32_t>(path.size());
  // Low byte first: a path of 300 units, 0x12C, starts with 2C 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(n >> shift));
  for (const char16_t c : path) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes + std::string(2, '\0');
}

// In place of a count this value ends the list, and records after it are ignored.
const std::string kEnd("\xFF\xFF\xFF\xFF", 4);

TEST(FileListTest, Records) {
  using Files = std::vector<std::u16string>;
  // No files: the list is damaged (a record runs past its end).
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<Files> files;
  };
  // The cut lengths are 4 count bytes plus 2 per unit kept, so "truncated" keeps 9 of 13 units and
  // would read as "small.bin". With an embedded NUL the text stops at "ab", yet all 5 counted
  // units must be consumed or the next record would be read from the wrong place. The huge count
  // is one below the end marker, so it is taken as a length and has to fail with FileListError,
  // not with an allocation error.
  const Case cases[] = {
      {"empty", "", Files{}},
      {"two", Record(u"/data/a.txt") + Record(u"/data/\u00e9\u4e3c.txt"), Files{u"/data/a.txt", u"/data/\u00e9\u4e3c.txt"}},
      {"empty path", Record(u"") + Record(u"b"), Files{u"", u"b"}},
      {"end marker", Record(u"a") + kEnd + Record(u"b"), Files{u"a"}},
      {"text up to the first NUL", Record(std::u16string(u"ab\0cd", 5)) + Record(u"z"), Files{u"ab", u"z"}},
      {"short count", Record(u"a") + std::string("\x01\x00", 2), std::nullopt},
      {"no units", Record(u"a") + std::string("\x05\x00\x00\x00", 4), std::nullopt},
      // "small.bin.bak" cut short would name another file
      {"truncated", Record(u"a") + Record(u"small.bin.bak").substr(0, 4 + 2 * 9), std::nullopt},
      {"no terminator", Record(u"a") + Record(u"abc").substr(0, 4 + 2 * 3), std::nullopt},
      {"odd byte", Record(u"a") + Record(u"abcdef").substr(0, 4 + 2 * 2 + 1), std::nullopt},
      {"huge count", std::string("\xFE\xFF\xFF\xFF" "x\0y\0", 8), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.bytes);
    if (c.files) {
      EXPECT_EQ(*c.files, ReadFileList(in));
    } else {
      EXPECT_THROW(ReadFileList(in), FileListError);
    }
  }
}

TEST(FileListTest, MissingFileGivesEmptyList) {
  EXPECT_TRUE(ReadFileList(std::filesystem::path("/nonexistent/ftppush/list.bin")).empty());
  EXPECT_TRUE(ReadFileList(std::filesystem::temp_directory_path()).empty());  // a directory
}

}  // namespace
}  // namespace ftppush
