/*
 * Reads a binary list of file names from a stream. A record is a 4-byte length, low byte first,
 * then that many UTF-16 code units plus one more. The list ends at the kEndOfList marker or where
 * the stream stops between two records; a stop inside a record raises FileListError. ReadUnits
 * returns a short text on a truncated stream, and its caller finds the damage by comparing sizes.
 */
#include "ftppush/file_list.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <string>

namespace ftppush {
namespace {

constexpr std::uint32_t kEndOfList = 0xFFFFFFFF;

// Reads up to `units` code units in slices, so a corrupt length costs no more memory than the file
// really holds.
std::u16string ReadUnits(std::istream& in, std::uint64_t units) {
  constexpr std::uint64_t kSlice = 4096;
  std::string bytes;
  while (units > 0 && in) {
    const std::size_t want = static_cast<std::size_t>(std::min(units, kSlice)) * 2;
    const std::size_t had = bytes.size();
    bytes.resize(had + want);
    in.read(bytes.data() + had, static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(in.gcount());
    bytes.resize(had + got);
    units -= got / 2;
    if (got < want) break;
  }
  // A lone last byte, half a code unit, is dropped by the division.
  std::u16string text(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The casts to unsigned char keep a byte such as 0xE9 from being sign-extended over the other
    // half.
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                    static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  }
  return text;
}

}  // namespace

std::vector<std::u16string> ReadFileList(std::istream& in) {
  std::vector<std::u16string> files;
  for (;;) {
    std::array<unsigned char, 4> count{};
    in.read(reinterpret_cast<char*>(count.data()), count.size());
    if (in.gcount() == 0) break;
    if (in.gcount() != static_cast<std::streamsize>(count.size()))
      throw FileListError("the file list ends inside a record's length");
    // The top byte is widened before its shift, since a set high bit would not fit in int.
    const std::uint32_t length = count[0] | count[1] << 8 | count[2] << 16 |
                                 static_cast<std::uint32_t>(count[3]) << 24;
    if (length == kEndOfList) break;
    // A length of 3 reads 4 units, which is 8 bytes.
    std::u16string units = ReadUnits(in, std::uint64_t{length} + 1);
    if (units.size() != std::uint64_t{length} + 1)
      throw FileListError("record " + std::to_string(files.size() + 1) + " runs past the end of the file list");
    // Cuts at the first zero unit; without one, find gives npos and min keeps the whole text.
    units.resize(std::min(units.find(u'\0'), units.size()));
    files.push_back(std::move(units));
  }
  return files;
}

std::vector<std::u16string> ReadFileList(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened counts as an empty list, not as a damaged one.
  if (!in) return {};
  return ReadFileList(in);
}

}  // namespace ftppush
