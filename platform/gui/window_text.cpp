/*
 * Stores a title as UTF-8 in two properties and reads it back as UTF-16. Reading goes through
 * TextOf, which picks the property and its encoding, and GetWindowTextW then cuts the result to
 * the caller's buffer.
 */
#include "platform/gui/window_text.h"

#include <algorithm>
#include <string>

#include "platform/gui/x11.h"
#include "platform/text_conversion.h"

using namespace platform::gui;

namespace {

std::u16string TextOf(xcb_window_t window) {
  // A property that exists but is empty still wins, so an empty title does not fall back to
  // WM_NAME.
  if (const auto name = x11::ReadProperty(window, x11::Atom("_NET_WM_NAME"))) return platform::Utf8ToUtf16(name->bytes);
  const auto name = x11::ReadProperty(window, XCB_ATOM_WM_NAME);
  if (!name) return {};
  if (name->type == x11::Atom("UTF8_STRING")) return platform::Utf8ToUtf16(name->bytes);
  std::u16string latin1;  // STRING is Latin-1
  // The step through unsigned char keeps byte 0xFC as U+00FC; where char is signed, a direct cast
  // would give U+FFFC.
  for (const char c : name->bytes) latin1 += static_cast<char16_t>(static_cast<unsigned char>(c));
  return latin1;
}

}  // namespace

BOOL SetWindowTextW(HWND hwnd, const char16_t* text) {
  const xcb_window_t window = x11::Resolve(hwnd);
  const std::string utf8 = platform::Utf16ToUtf8(text ? std::u16string_view(text) : std::u16string_view());
  const xcb_atom_t type = x11::Atom("UTF8_STRING");
  const auto length = static_cast<std::uint32_t>(utf8.size());
  return x11::WriteProperty(window, x11::Atom("_NET_WM_NAME"), type, 8, utf8.data(), length) &&
         x11::WriteProperty(window, XCB_ATOM_WM_NAME, type, 8, utf8.data(), length);
}

int GetWindowTextW(HWND hwnd, char16_t* buffer, int maxCount) {
  if (!buffer || maxCount < 1) return 0;
  const std::u16string text = TextOf(x11::Resolve(hwnd));
  // One unit is kept back for the terminator, so a maxCount of 1 copies nothing and still ends the
  // string.
  const auto count = std::min(text.size(), static_cast<std::size_t>(maxCount - 1));
  std::copy_n(text.begin(), count, buffer);
  buffer[count] = u'\0';
  return static_cast<int>(count);
}
