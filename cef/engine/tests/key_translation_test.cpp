/*
 * Checks the path from a Qt key event to the browser's key event and a Windows-style keyboard
 * message. TranslateKey fills both halves of one result, and CharacterOf takes that result and
 * derives a second, character-typing pair from it if the press carried text. IsBrowserShortcut
 * works on the Qt event directly and separates browser commands from keys that belong to the page.
 * Only the shortcut test needs a running QGuiApplication, since the others build their events
 * without key bindings.
 */
#include "cef/engine/key_translation.h"

#include <QGuiApplication>
#include <QInputDevice>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace cefengine {
namespace {

constexpr std::intptr_t kPrevious = 1 << 30;
// The cast through a signed 32-bit type makes this negative, so on a 64-bit build it widens to
// 0xFFFFFFFF80000000. The lParam comparison therefore expects the upper half to be sign-extended
// for releases.
constexpr std::intptr_t kReleased = static_cast<std::int32_t>(1u << 31);

// Events of a keyboard the test owns: Qt's default one is created on first use and never freed.
const QInputDevice* Keyboard() {
  // Static storage keeps the address valid for the events of every test that uses it.
  static const QInputDevice keyboard("test keyboard", 1, QInputDevice::DeviceType::Keyboard);
  return &keyboard;
}

TEST(KeyTranslationTest, QtKeysBecomeVirtualKeysFlagsAndKeyboardMessages) {
  const struct {
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers modifiers;
    QString text;
    bool repeat;
    cef_key_event_type_t eventType;
    int virtualKey;
    std::uint32_t flags;
    char16_t character;
    std::uint32_t message;
    std::intptr_t stateBits;
  } cases[] = {
      {QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, "A", false, KEYEVENT_RAWKEYDOWN, 0x41, EVENTFLAG_SHIFT_DOWN,
       u'A', WM_KEYDOWN, 0},
      {QEvent::KeyPress, Qt::Key_7, Qt::KeypadModifier, "7", true, KEYEVENT_RAWKEYDOWN, 0x37,
       EVENTFLAG_IS_KEY_PAD | EVENTFLAG_IS_REPEAT, u'7', WM_KEYDOWN, kPrevious},
      {QEvent::KeyRelease, Qt::Key_F5, Qt::ControlModifier | Qt::AltModifier, "", false, KEYEVENT_KEYUP, 0x74,
       EVENTFLAG_CONTROL_DOWN | EVENTFLAG_ALT_DOWN, 0, WM_KEYUP, kPrevious | kReleased},
      {QEvent::KeyPress, Qt::Key_Enter, Qt::NoModifier, "\r", false, KEYEVENT_RAWKEYDOWN, 0x0D, 0, u'\r', WM_KEYDOWN, 0},
      {QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier, "", false, KEYEVENT_RAWKEYDOWN, 0x2E, 0, 0, WM_KEYDOWN, 0},
      {QEvent::KeyPress, Qt::Key_Launch0, Qt::NoModifier, "", false, KEYEVENT_RAWKEYDOWN, 0, 0, 0, WM_KEYDOWN, 0},
  };
  constexpr quint32 kScanCode = 0x1E;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    // The native virtual key and native modifiers are passed as 0, so the expected codes and flags
    // can only come from the Qt key, modifiers and repeat flag. The scan code is the one native
    // value handed over.
    const QKeyEvent event(c.type, c.key, c.modifiers, kScanCode, 0, 0, c.text, c.repeat, 1, Keyboard());
    const TranslatedKey got = TranslateKey(event, 0x4200);
    EXPECT_EQ(got.event.type, c.eventType);
    EXPECT_EQ(got.event.windows_key_code, c.virtualKey);
    EXPECT_EQ(got.event.modifiers, c.flags);
    EXPECT_EQ(got.event.native_key_code, static_cast<int>(kScanCode));
    EXPECT_EQ(got.event.character, c.character);
    EXPECT_EQ(got.os.hwnd, 0x4200u);
    EXPECT_EQ(got.os.message, c.message);
    EXPECT_EQ(got.os.wParam, static_cast<std::uintptr_t>(c.virtualKey));
    // The low word is a repeat count of 1 and the scan code starts at bit 16. A first press gives
    // 0x001E0001, an auto-repeated one 0x401E0001, and a release has both state bits set on top.
    EXPECT_EQ(got.os.lParam, 1 | (static_cast<std::intptr_t>(kScanCode) << 16) | c.stateBits);
  }
}

TEST(KeyTranslationTest, APressWithTextTypesItsCharacter) {
  const struct {
    QEvent::Type type;
    int key;
    QString text;
    char16_t typed;  // 0: no character event
  } cases[] = {
      {QEvent::KeyPress, Qt::Key_A, "a", u'a'},
      {QEvent::KeyPress, Qt::Key_Return, "\r", u'\r'},
      {QEvent::KeyPress, Qt::Key_F12, "", 0},
      {QEvent::KeyRelease, Qt::Key_A, "a", 0},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    const QKeyEvent event(c.type, c.key, Qt::NoModifier, 0x1E, 0, 0, c.text, false, 1, Keyboard());
    const TranslatedKey press = TranslateKey(event, 0x4200);
    const auto typed = CharacterOf(press);
    // The assertion ends the test on a mismatch, so past the next line the optional is known to
    // hold a value.
    ASSERT_EQ(typed.has_value(), c.typed != 0);
    if (!typed) continue;
    EXPECT_EQ(typed->event.type, KEYEVENT_CHAR);
    // For a character event the key code field holds the character instead of the virtual key:
    // typing "a" expects 0x61 here, whereas the press itself carries 0x41.
    EXPECT_EQ(typed->event.windows_key_code, c.typed);
    EXPECT_EQ(typed->event.character, c.typed);
    EXPECT_EQ(typed->os.message, WM_CHAR);
    EXPECT_EQ(typed->os.wParam, static_cast<std::uintptr_t>(c.typed));
    EXPECT_EQ(typed->os.lParam, press.os.lParam);
  }
}

// The platform's key bindings come from the application's theme.
TEST(KeyTranslationTest, BrowserCommandsAreShortcutsEditingKeysAreNot) {
  int argc = 1;
  char name[] = "key_translation_test";
  char* argv[] = {name, nullptr};
  // Qt picks its platform plugin while the application object is constructed, so this has to be
  // set first. The offscreen plugin lets the test run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const QGuiApplication app(argc, argv);
  const struct {
    QEvent::Type type;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool shortcut;
  } cases[] = {
      {QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier, true},          // reload
      {QEvent::KeyPress, Qt::Key_Left, Qt::AltModifier, true},       // back
      {QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier, true},      // find
      {QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier, false},     // copy: the page's
      {QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, false},       // cursor movement
      {QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, false},
      {QEvent::KeyRelease, Qt::Key_F5, Qt::NoModifier, false},       // only presses
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    // Scan code and text are left empty, so the answer rests on event type, key and modifiers.
    const QKeyEvent event(c.type, c.key, c.modifiers, 0, 0, 0, QString(), false, 1, Keyboard());
    EXPECT_EQ(IsBrowserShortcut(event), c.shortcut);
  }
}

}  // namespace
}  // namespace cefengine
