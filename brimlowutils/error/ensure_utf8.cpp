/*
 * Checks for UTF-8 first and converts only on failure, by way of UTF-16: a lone 0xE9 becomes C3
 * A9.
 */
#include "brimlowutils/error/ensure_utf8.h"

#include <utf8.h>

#include "platform/text_conversion.h"

namespace brimlowutils {

std::string EnsureUtf8(const char* data, std::size_t length) {
  if (utf8::is_valid(data, data + length)) return std::string(data, length);
  return platform::Utf16ToUtf8(platform::AnsiToUtf16({data, length}));
}

}  // namespace brimlowutils
