/*
 * Turns a Qt key event into the two records a keyboard handler is given: the engine's key event
 * and a Windows-style message. TranslateKey builds the pair from a press or a release, and
 * CharacterOf derives a second pair from that result for the character typed. IsBrowserShortcut
 * looks at the Qt event alone and needs neither of them. The only thing kept between calls is
 * constant data.
 */
#include "cef/engine/key_translation.h"

#include <map>

#include <QKeyEvent>
#include <QKeySequence>

namespace cefengine {
namespace {

// Letters, digits and function keys are offsets within runs that Qt numbers without gaps: Key_C
// gives 0x41 + 2 = 0x43, Key_F5 gives 0x70 + 4 = 0x74. Other keys come from the table, and one in
// neither place, such as a comma, gives 0.
int VirtualKey(int qtKey) {
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return 0x41 + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return 0x30 + (qtKey - Qt::Key_0);
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return 0x70 + (qtKey - Qt::Key_F1);
  // Built on the first call and only read after it; the language runs this initialisation once
  // even when threads race to it.
  static const std::map<int, int> table = {
      {Qt::Key_Backspace, 0x08}, {Qt::Key_Tab, 0x09}, {Qt::Key_Return, 0x0D}, {Qt::Key_Enter, 0x0D},
      {Qt::Key_Shift, 0x10}, {Qt::Key_Control, 0x11}, {Qt::Key_Alt, 0x12}, {Qt::Key_Pause, 0x13},
      {Qt::Key_CapsLock, 0x14}, {Qt::Key_Escape, 0x1B}, {Qt::Key_Space, 0x20}, {Qt::Key_PageUp, 0x21},
      {Qt::Key_PageDown, 0x22}, {Qt::Key_End, 0x23}, {Qt::Key_Home, 0x24}, {Qt::Key_Left, 0x25},
      {Qt::Key_Up, 0x26}, {Qt::Key_Right, 0x27}, {Qt::Key_Down, 0x28}, {Qt::Key_Insert, 0x2D},
      {Qt::Key_Delete, 0x2E}, {Qt::Key_Meta, 0x5B}, {Qt::Key_Menu, 0x5D}};
  auto it = table.find(qtKey);
  return it == table.end() ? 0 : it->second;
}

std::uint32_t Modifiers(Qt::KeyboardModifiers m) {
  std::uint32_t flags = 0;
  if (m & Qt::ShiftModifier) flags |= EVENTFLAG_SHIFT_DOWN;
  if (m & Qt::ControlModifier) flags |= EVENTFLAG_CONTROL_DOWN;
  if (m & Qt::AltModifier) flags |= EVENTFLAG_ALT_DOWN;
  if (m & Qt::KeypadModifier) flags |= EVENTFLAG_IS_KEY_PAD;
  return flags;
}

}  // namespace

TranslatedKey TranslateKey(const QKeyEvent& event, CefWindowHandle window) {
  const bool press = event.type() == QEvent::KeyPress;
  TranslatedKey result;
  CefKeyEvent& key = result.event;
  key.type = press ? KEYEVENT_RAWKEYDOWN : KEYEVENT_KEYUP;
  key.modifiers = Modifiers(event.modifiers()) | (event.isAutoRepeat() ? EVENTFLAG_IS_REPEAT : 0);
  key.windows_key_code = VirtualKey(event.key());
  key.native_key_code = static_cast<int>(event.nativeScanCode());
  // Stays unset for a key without text, which CharacterOf takes as nothing typed.
  if (!event.text().isEmpty()) key.character = key.unmodified_character = event.text().at(0).unicode();
  CefOsEvent& os = result.os;
  os.hwnd = window;
  os.message = press ? WM_KEYDOWN : WM_KEYUP;
  os.wParam = static_cast<std::uintptr_t>(key.windows_key_code);
  // Repeat count 1 in the low word, the scan code's low byte in bits 16 to 23. Scan code 0x26
  // gives 0x00260001 when first pressed and 0xC0260001 when released.
  std::uint32_t lParam = 1 | ((event.nativeScanCode() & 0xFF) << 16);
  if (!press || event.isAutoRepeat()) lParam |= 1u << 30;  // previous key state
  if (!press) lParam |= 1u << 31;
  // Through a signed 32-bit value first, so that bit 31 extends into a wider intptr_t and a
  // release is negative.
  os.lParam = static_cast<std::intptr_t>(static_cast<std::int32_t>(lParam));
  return result;
}

// The copy keeps the press's modifiers, scan code and lParam; only the type, message and codes
// change. An unshifted A key goes from key code 0x41 to character 0x61.
std::optional<TranslatedKey> CharacterOf(const TranslatedKey& press) {
  if (press.event.type != KEYEVENT_RAWKEYDOWN || press.event.character == 0) return std::nullopt;
  TranslatedKey typed = press;
  typed.event.type = KEYEVENT_CHAR;
  typed.event.windows_key_code = press.event.character;
  typed.os.message = WM_CHAR;
  typed.os.wParam = press.event.character;
  return typed;
}

bool IsBrowserShortcut(const QKeyEvent& key) {
  static constexpr QKeySequence::StandardKey kCommands[] = {
      QKeySequence::Back,     QKeySequence::Forward,  QKeySequence::Refresh,      QKeySequence::ZoomIn,
      QKeySequence::ZoomOut,  QKeySequence::Print,    QKeySequence::Find,         QKeySequence::FindNext,
      QKeySequence::FindPrevious, QKeySequence::AddTab, QKeySequence::Close,     QKeySequence::New,
      QKeySequence::Open,     QKeySequence::Save,     QKeySequence::SaveAs,       QKeySequence::HelpContents,
      QKeySequence::FullScreen, QKeySequence::Quit,   QKeySequence::Preferences,
  };
  // The release that follows a shortcut is therefore not reported as one.
  if (key.type() != QEvent::KeyPress) return false;
  for (const auto command : kCommands) {
    if (key.matches(command)) return true;
  }
  return false;
}

}  // namespace cefengine
