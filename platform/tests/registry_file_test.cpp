/*
 * Exercises the text form of registry data by passing strings to Parse and section lists to
 * Format. A round trip, two imitations of Windows exports and a table of unreadable texts cover
 * both directions. Results are compared as whole Section lists, with string data held as raw
 * UTF-16LE bytes built by Sz.
 */
#include "platform/registry/registry_file.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using platform::regfile::Format;
using platform::regfile::FormatError;
using platform::regfile::Parse;
using platform::regfile::Section;
using platform::regfile::Value;

// Adds a NUL and splits each UTF-16 unit low byte first, so "at" becomes 61 00 74 00 00 00.
std::vector<BYTE> Sz(std::u16string_view text) {
  std::vector<BYTE> bytes;
  for (const char16_t c : std::u16string(text) + u'\0') {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

// Names and texts the syntax has to escape or could misread survive writing and reading.
TEST(RegistryFileTest, AwkwardNamesRoundTrip) {
  const std::vector<Section> sections = {
      {u"HKEY_CURRENT_USER\\\uFEFF-starts with a byte order mark", false,
       {{u"\uFEFFname", false, REG_SZ, Sz(u"\uFEFFtext")}}},
      {u"HKEY_CURRENT_USER\\-dash", false, {}},
      {u"HKEY_CURRENT_USER\\gone", true, {}},
      {u"HKEY_CURRENT_USER\\brackets]in]name [x]", false,
       {{u"\"quoted\" \\ name", false, REG_SZ, Sz(u"\\\"")}, {u"@", false, REG_SZ, Sz(u"at")}}},
      {u"HKEY_CURRENT_USER\\values", false,
       {{u"", false, REG_SZ, Sz(u"")}, {u"removed", true, REG_NONE, {}}, {u";", false, REG_DWORD, {1, 2, 3, 4}}}},
  };
  const std::string text = Format(sections);
  EXPECT_EQ(sections, Parse(text)) << text;
}

// Files exported by regedit on Windows: version 5 in UTF-16LE, version 4 in ANSI.
TEST(RegistryFileTest, ReadsWindowsExports) {
  std::string utf16 = "\xFF\xFE";
  for (const char c : std::string("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\A]\r\n"
                                   "\"T\"=\"\xE9\"\r\n")) {
    utf16.push_back(c);  // ASCII and U+00E9 are one byte each
    utf16.push_back('\0');
  }
  // Byte 80 is the euro sign U+20AC in the Windows ANSI code page 1252. In the hex(2) data, 80,00
  // is therefore one character and its NUL, not a single UTF-16 unit.
  const std::string ansi = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\\x80]\r\n\"T\"=\"\xE9\"\r\n\"E\"=hex(2):80,00\r\n";
  EXPECT_EQ((std::vector<Section>{{u"HKEY_CURRENT_USER\\A", false, {{u"T", false, REG_SZ, Sz(u"\u00e9")}}}}),
            Parse(utf16));
  EXPECT_EQ((std::vector<Section>{{u"HKEY_CURRENT_USER\\\u20ac",
                                   false,
                                   {{u"T", false, REG_SZ, Sz(u"\u00e9")}, {u"E", false, REG_EXPAND_SZ, Sz(u"\u20ac")}}}}),
            Parse(ansi));
}

TEST(RegistryFileTest, RejectsWhatItCannotRead) {
  struct Case {
    const char* text;
    std::size_t line;
  };
  const Case cases[] = {
      {"REGEDIT5\n", 1},
      {"\n\nREGEDIT4\n[HKEY_CURRENT_USER\\A\n", 4},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\\\A]\n", 2},
      {"REGEDIT4\n[]\n", 2},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\nname=\"x\"\n", 3},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=\"x\" tail\n", 3},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=dword:123456789\n", 3},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=hex(1g):00\n", 3},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=hex:100\n", 3},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\A]\n\"a\"=text\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      // Reaching the statement after this call means the text was accepted, which has to fail the
      // test explicitly.
      Parse(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_EQ(c.line, e.line());
    }
  }
  // Input of nothing but white space needs no header and yields no sections.
  EXPECT_TRUE(Parse("").empty());
  EXPECT_TRUE(Parse(" \n\n").empty());
}

}  // namespace
