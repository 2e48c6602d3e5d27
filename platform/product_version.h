#pragma once
// The version record the build stamps into every program (BRIMLOW_PRODUCT_NAME and the project
// version), standing in for a version resource. Reading it cannot fail. Safe from any thread.

#include <string>

namespace platform {

// "<product name> <major version>", as the program's folders are named.
std::u16string ProductNameAndMajorVersion();

}  // namespace platform
