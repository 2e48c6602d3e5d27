/*
 * Joins the stamped name and the number before the version's first dot: "3.12.1" gives "<name> 3",
 * "3" the same.
 */
#include "platform/product_version.h"

#include <string>

#include "platform/text_conversion.h"

namespace platform {

std::u16string ProductNameAndMajorVersion() {
  const std::string version = BRIMLOW_PRODUCT_VERSION;
  const std::string major = version.substr(0, version.find('.'));
  return Utf8ToUtf16(std::string(BRIMLOW_PRODUCT_NAME) + " " + std::to_string(std::stoul(major)));
}

}  // namespace platform
