/*
 * Stores an error's text twice, as UTF-8 for what() and as UTF-16 for message().
 */
#include "lib/cpsutils/error.h"

#include "platform/text_conversion.h"

namespace cpsutils {

// The base class is initialised before the members, so the conversion reads `message` before the
// move empties it.
error::error(std::u16string message, std::source_location where)
    : std::runtime_error(platform::Utf16ToUtf8(message)), message_(std::move(message)), where_(where) {}

}  // namespace cpsutils
