/*
 * Packs an unsigned integer or a time into a fixed 40-byte block behind a header, and unpacks it
 * again. Both makers go through Make; the readers go through Read, which checks the header, and
 * the typed getters then compare the kind. Bytes are copied in the machine's own order, so the
 * layout depends on the assertions below.
 */
#include "cefsetup/rpc/tagged_binary_value.h"

#include <array>
#include <bit>
#include <cstring>

namespace cefsetup::rpc {
namespace {

// The page script reads the same bytes with little-endian views.
static_assert(std::endian::native == std::endian::little);

constexpr std::int32_t kUIntKind = 1;
constexpr std::int32_t kDateKind = 2;
constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTaggedSize = 40;
// The 8-byte header and this 32-byte payload fill the block exactly; a larger CefTime would make
// Make write past its end.
static_assert(sizeof(CefTime) == 32);

using Block = std::array<std::uint8_t, kTaggedSize>;

struct Header {
  std::int32_t kind;
  std::int32_t size;
};

CefRefPtr<CefBinaryValue> Make(std::int32_t kind, const void* payload, std::size_t size) {
  // Zeroed so that the 28 bytes after a 4-byte integer payload do not carry stray stack contents.
  Block block{};
  const Header header{kind, static_cast<std::int32_t>(size)};
  std::memcpy(block.data(), &header, kHeaderSize);
  std::memcpy(block.data() + kHeaderSize, payload, size);
  return CefBinaryValue::Create(block.data(), block.size());
}

// The first 40 bytes when the value carries a tagged header.
std::optional<Block> Read(const CefRefPtr<CefBinaryValue>& binary) {
  Block block;
  // GetData returns the number of bytes it copied, so a value shorter than 40 bytes fails here,
  // while a longer one is judged by its first 40.
  if (!binary || binary->GetData(block.data(), block.size(), 0) != block.size()) return std::nullopt;
  Header header;
  std::memcpy(&header, block.data(), kHeaderSize);
  // Kind and size must match together: a header of (1, 32) is plain data.
  if ((header.kind == kUIntKind && header.size == sizeof(std::uint32_t)) ||
      (header.kind == kDateKind && header.size == sizeof(CefTime))) {
    return block;
  }
  return std::nullopt;
}

std::int32_t KindOf(const Block& block) {
  std::int32_t kind;
  // Kind is the first field of Header, at offset 0; copying it out avoids reading an int32 through
  // a byte array.
  std::memcpy(&kind, block.data(), sizeof kind);
  return kind;
}

}  // namespace

CefRefPtr<CefBinaryValue> MakeUIntBinaryValue(std::uint32_t value) {
  return Make(kUIntKind, &value, sizeof value);
}

CefRefPtr<CefBinaryValue> MakeDateBinaryValue(const CefTime& time) {
  return Make(kDateKind, &time, sizeof time);
}

bool IsTaggedBinaryValue(const CefRefPtr<CefBinaryValue>& binary) {
  return Read(binary).has_value();
}

std::optional<std::uint32_t> GetUIntFromBinaryValue(const CefRefPtr<CefBinaryValue>& binary) {
  const auto block = Read(binary);
  if (!block || KindOf(*block) != kUIntKind) return std::nullopt;
  std::uint32_t value;
  std::memcpy(&value, block->data() + kHeaderSize, sizeof value);
  return value;
}

std::optional<CefTime> GetDateFromBinaryValue(const CefRefPtr<CefBinaryValue>& binary) {
  const auto block = Read(binary);
  if (!block || KindOf(*block) != kDateKind) return std::nullopt;
  CefTime time;
  std::memcpy(&time, block->data() + kHeaderSize, sizeof time);
  return time;
}

}  // namespace cefsetup::rpc
