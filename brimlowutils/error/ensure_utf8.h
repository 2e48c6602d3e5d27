#pragma once
// Narrow exception texts come as UTF-8 or in the ANSI code page (Windows-1252); this makes them
// UTF-8. Safe from any thread.

#include <cstddef>
#include <string>

namespace brimlowutils {

// Valid UTF-8 comes back byte for byte; anything else is read as Windows-1252.
std::string EnsureUtf8(const char* data, std::size_t length);

}  // namespace brimlowutils
