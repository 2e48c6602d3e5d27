/*
 * Checks the title calls against the raw properties on the server. The first test writes through
 * SetWindowTextW, compares the bytes of both name properties and reads the title back. The second
 * plants an old-style Latin-1 title, reads it into buffers of several sizes, then repeats both
 * calls on a destroyed window.
 */
#include "platform/gui/window_text.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/gui/testing/x11_test_display.h"

namespace platform::gui {
namespace {

using testing::Handle;
using testing::TestDisplay;

TEST(WindowTextTest, TitlesRoundTripAsUtf8ForWindowManagers) {
  TestDisplay display;
  const xcb_window_t window = display.CreateWindow(0, 0, 0, 10, 10);
  struct Case {
    const char16_t* text;
    std::string utf8;
    std::u16string read;
  };
  const Case cases[] = {
      {u"Grüße – 表 [*] \U0001F600", "Grüße – 表 [*] \xF0\x9F\x98\x80", u"Grüße – 表 [*] \U0001F600"},
      {u"", "", u""},
      {nullptr, "", u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    ASSERT_TRUE(SetWindowTextW(Handle(window), c.text));
    EXPECT_EQ(display.String(window, "_NET_WM_NAME"), c.utf8);
    EXPECT_EQ(display.String(window, "WM_NAME"), c.utf8);
    char16_t buffer[64];
    // The filler makes a missing terminator show, since the text would then run on into the x's.
    std::fill(std::begin(buffer), std::end(buffer), u'x');
    EXPECT_EQ(GetWindowTextW(Handle(window), buffer, 64), static_cast<int>(c.read.size()));
    EXPECT_EQ(std::u16string(buffer), c.read);
  }
}

TEST(WindowTextTest, ReadsOlderTitlesAndCutsToTheBuffer) {
  TestDisplay display;
  const xcb_window_t window = display.CreateWindow(0, 0, 0, 10, 10);
  display.SetString(window, "WM_NAME", "STRING", "Gr\xFC\xDF" "e");  // Latin-1, no _NET_WM_NAME

  struct Case {
    int maxCount;
    int copied;
    std::u16string buffer;
  };
  // The title has five code units. A maxCount of 6 just fits it with its terminator, 5 cuts it to
  // four units, and 1 leaves room for the terminator alone. With 0 and -1 nothing is written, so
  // the seven x's survive.
  const Case cases[] = {
      {64, 5, u"Grüße"}, {6, 5, u"Grüße"}, {5, 4, u"Grüß"}, {1, 0, u""}, {0, 0, u"xxxxxxx"}, {-1, 0, u"xxxxxxx"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.maxCount);
    char16_t buffer[64];
    std::fill(std::begin(buffer), std::end(buffer), u'\0');
    std::fill_n(buffer, 7, u'x');
    EXPECT_EQ(GetWindowTextW(Handle(window), buffer, c.maxCount), c.copied);
    EXPECT_EQ(std::u16string(buffer), c.buffer);
  }

  // With the window gone, reading still terminates the buffer, so "stale" has to turn into an
  // empty string.
  display.Destroy(window);
  char16_t buffer[8] = u"stale";
  EXPECT_FALSE(SetWindowTextW(Handle(window), u"gone"));
  EXPECT_EQ(GetWindowTextW(Handle(window), buffer, 8), 0);
  EXPECT_EQ(std::u16string(buffer), u"");
}

}  // namespace
}  // namespace platform::gui
