/*
 * Lays out length-prefixed UTF-16 strings in single C-heap blocks and hands out a pointer just
 * past the prefix. The length and free functions step back by that same prefix, so a non-null
 * argument must be a pointer that came from this allocator.
 */
#include "platform/bstr.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

constexpr std::size_t kPrefix = sizeof(std::uint32_t);

BSTR Allocate(std::size_t byteLength) {
  if (byteLength > std::numeric_limits<std::uint32_t>::max() - kPrefix - sizeof(OLECHAR))
    return nullptr;
  // calloc zeroes the block, which supplies the terminator and also the zero-filled text when
  // SysAllocStringLen gets no source.
  auto* block = static_cast<unsigned char*>(std::calloc(1, kPrefix + byteLength + sizeof(OLECHAR)));
  if (!block) return nullptr;
  const auto prefix = static_cast<std::uint32_t>(byteLength);
  std::memcpy(block, &prefix, kPrefix);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return SysAllocStringLen(text, static_cast<UINT>(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  BSTR result = Allocate(std::size_t{length} * sizeof(OLECHAR));
  if (result && text) std::memcpy(result, text, std::size_t{length} * sizeof(OLECHAR));
  return result;
}

UINT SysStringByteLen(BSTR text) {
  if (!text) return 0;
  std::uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<unsigned char*>(text) - kPrefix, kPrefix);
  return prefix;
}

UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(OLECHAR); }

void SysFreeString(BSTR text) {
  if (text) std::free(reinterpret_cast<unsigned char*>(text) - kPrefix);
}
