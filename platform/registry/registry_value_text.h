#pragma once
// Registry data as a person reads and types it (the command line's form, not the .reg file's):
// strings as text, REG_MULTI_SZ strings joined by a separator, numbers in decimal or 0x hex,
// everything else as hex digits.

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry.h"

namespace platform::regfile {

// Strings up to their first NUL, REG_MULTI_SZ joined with "\0", REG_DWORD and REG_QWORD of the right
// size as "0x" and lower-case hex, anything else as upper-case hex digits.
std::string DataAsText(DWORD type, const std::vector<BYTE>& data);

// The bytes of `text` as data of `type`; REG_MULTI_SZ strings separated by `separator` (not empty).
// Throws std::invalid_argument ("Invalid number: ...", "Invalid hex data: ...") for text that is no
// data of that type.
std::vector<BYTE> DataFromText(DWORD type, std::string_view text, std::string_view separator);

}  // namespace platform::regfile
