// Any bytes as a translation file: the loader either yields a table or throws.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "libi18nlite/translation.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const auto table = libi18nlite::ParseTranslationFile(std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& [key, text] : table) (void)(key.size() + text.size());
  } catch (const std::exception&) {
  }
  return 0;
}
