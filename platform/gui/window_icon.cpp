/*
 * Packs up to two images into one array of 32-bit numbers and stores it as a single property,
 * replacing what was there. A 16x16 and a 32x32 icon give 2 + 256 + 2 + 1024 = 1284 numbers.
 */
#include "platform/gui/window_icon.h"

#include <vector>

#include "platform/gui/x11.h"

namespace platform::gui {

BOOL SetWindowIcons(HWND hwnd, const QImage& big, const QImage& small) {
  const xcb_window_t window = x11::Resolve(hwnd);
  const xcb_atom_t property = x11::Atom("_NET_WM_ICON");
  // Each image: width, height, then its rows of 0xAARRGGBB pixels, unpremultiplied.
  std::vector<std::uint32_t> images;
  for (const QImage* icon : {&big, &small}) {
    if (icon->isNull()) continue;
    // The conversion makes each pixel one 32-bit number, which the row copy below depends on.
    const QImage argb = icon->convertToFormat(QImage::Format_ARGB32);
    images.push_back(static_cast<std::uint32_t>(argb.width()));
    images.push_back(static_cast<std::uint32_t>(argb.height()));
    for (int y = 0; y < argb.height(); ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(argb.constScanLine(y));
      images.insert(images.end(), row, row + argb.width());
    }
  }
  // With no image left, the property is removed instead of being written empty.
  if (images.empty()) return x11::Geometry(window) && x11::DeleteProperty(window, property);
  return x11::WriteProperty(window, property, XCB_ATOM_CARDINAL, 32, images.data(),
                            static_cast<std::uint32_t>(images.size()));
}

}  // namespace platform::gui
