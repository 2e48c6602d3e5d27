#pragma once
// Reading integers from text the way the system's settings and command lines are read:
// base 10, or base 16 after "0x"/"0X" when the text is longer than 2 characters, or after "#"
// when it has 2 or more characters. The rest is read as the C library's wide-string-to-long
// conversion with a 32-bit long reads it: leading white space and a sign accepted, reading stops
// at the first non-digit (nothing read gives 0), and out-of-range values clamp to the int32 bounds.

#include <cstdint>
#include <string_view>

namespace platform {

std::int32_t ParseInteger(std::u16string_view text);

// The C library conversion alone, in the given base (10 or 16).
std::int32_t ParseLong(std::u16string_view text, int base);

}  // namespace platform
