/*
 * Drives the translation loader through real files: a test writes XML bytes into the fixture's
 * directory, loads them and reads the process-wide table back through the lookup functions. That
 * table outlives a test, so each test loads a file before looking anything up. The failure tests
 * load a good file first, then check that a rejected one left its text in place. The last test
 * reads the shipped files instead.
 */
#include "libi18nlite/translation.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/testing/temp_dir.h"
#include "platform/text_conversion.h"

namespace libi18nlite {
namespace {

class TranslationFileTest : public testing::Test {
 protected:
  // The stream is a temporary, so the file is flushed and closed before the path is returned.
  // Binary mode keeps the bytes as given, and writing the same name again replaces the file.
  std::filesystem::path Write(const std::string& name, const std::string& bytes) {
    const auto path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static std::string Messages(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<language name=\"en\"><messages>" + body +
           "</messages></language>";
  }

  platform::testing::TempDir temp_{"i18n"};
  // Taken from temp_, so it must stay declared after it: members are initialised in that order.
  const std::filesystem::path& dir_ = temp_.path();
};

TEST_F(TranslationFileTest, ReadsMessagesWithEscapes) {
  struct Case {
    std::string xml;  // the message's text as written in the file
    std::u16string_view text;
  };
  // C++ and the loader each undo one round of escapes: a\\tb here is a, backslash, t, b on disk,
  // and loading makes it a, tab, b.
  const Case cases[] = {
      {"first\\nsecond", u"first\nsecond"},
      {"a\\tb\\rc", u"a\tb\rc"},
      {"say \\\"hi\\\" \\'x\\'", u"say \"hi\" 'x'"},
      {"back\\\\n", u"back\\n"},         // an escaped backslash does not start another escape
      {"drop\\qped", u"dropped"},         // unknown escape: both characters go
      {"end\\", u"end"},                  // a trailing backslash goes
      {"&lt;&amp;&#x4E3C;&#x1F600;", u"<&\u4E3C\U0001F600"},  // XML decoding comes first
      {"\xE4\xB8\xBC<!-- c -->", u"\u4E3C"},  // a character whose low byte is '<'
      {"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    // Loading swaps the whole table, so k can only hold this case's text. The load reports true
    // even for the empty text, because the table still has one entry.
    const auto path = Write("t.xml", Messages("<message id=\"k\">" + c.xml + "</message>"));
    EXPECT_TRUE(LoadTranslationFile(path));
    EXPECT_EQ(c.text, Translate(u"k"));
  }
}

TEST_F(TranslationFileTest, KeysAreUnescapedAndFirstDuplicateWins) {
  // The prefix is a UTF-8 byte order mark, which the loader removes before parsing. The raw string
  // leaves line\nkey as a backslash and an n, so the lookup with a real line break matches only
  // because ids are unescaped too.
  const auto path = Write("t.xml", "\xEF\xBB\xBF" + Messages(R"(
      <message id="IDS_A">first</message>
      <message id="IDS_A">second</message>
      <message id="line\nkey">two lines</message>
      <other id="IDS_B">ignored</other>
      <message id="Current file:" note="x">Aktuelle Datei:</message>)"));
  ASSERT_TRUE(LoadTranslationFile(path));
  EXPECT_EQ(u"first", Translate(u"IDS_A"));
  EXPECT_EQ(u"two lines", Translate(u"line\nkey"));
  EXPECT_EQ(u"Aktuelle Datei:", Translate(u"Current file:"));
  EXPECT_FALSE(HasTranslation(u"IDS_B"));
  EXPECT_EQ(std::make_pair(std::u16string(u"IDS_B"), false), TryTranslate(u"IDS_B"));
  EXPECT_EQ(std::make_pair(std::u16string(u"first"), true), TryTranslate(u"IDS_A"));
}

TEST_F(TranslationFileTest, UsesFirstLanguageAndMessagesElements) {
  // RapidXML accepts several top-level elements, so the lookup by name passes over root and takes
  // the first language, then the first messages inside it. Later ones are not merged in, which
  // leaves k2 and k3 unknown.
  const auto path = Write("t.xml", R"(<root/>
      <language><other/><messages><message id="k">one</message></messages>
                <messages><message id="k2">two</message></messages></language>
      <language><messages><message id="k3">three</message></messages></language>)");
  ASSERT_TRUE(LoadTranslationFile(path));
  EXPECT_TRUE(HasTranslation(u"k"));
  EXPECT_FALSE(HasTranslation(u"k2"));
  EXPECT_FALSE(HasTranslation(u"k3"));
}

TEST_F(TranslationFileTest, FailuresKeepThePreviousTable) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // empty: any parser error
  };
  // The missing id follows a valid message, so a half-filled table exists when the load throws; it
  // is local and never swapped in. The bad byte pair is caught by the check of the whole file,
  // while the surrogate reference is plain ASCII there and fails only in decoding.
  const Case cases[] = {
      {"no language", "<lang><messages/></lang>", "No xml node found"},
      {"no messages", "<language><message id=\"k\">x</message></language>", "No xml node found"},
      {"empty file", "", "No xml node found"},
      {"no id", Messages("<message id=\"a\">a</message><message>b</message>"), "No attribute found"},
      {"bad xml", Messages("<message id=\"a\" b>a</message>"), ""},
      {"bad utf-8", Messages("<message id=\"a\">\xC3\x28</message>"), "Invalid UTF-8"},
      {"surrogate reference", Messages("<message id=\"a\">&#xD800;</message>"), "Invalid code point"},
  };
  const auto good = Write("good.xml", Messages("<message id=\"IDS_FTP_UPLOADER_OF\">of</message>"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(LoadTranslationFile(good));
    const auto path = Write("bad.xml", c.bytes);
    try {
      LoadTranslationFile(path);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      if (!c.error.empty()) {
        EXPECT_EQ(c.error, e.what());
      }
    }
    EXPECT_EQ(u"of", Translate(u"IDS_FTP_UPLOADER_OF"));
  }
  // A file that cannot be opened yields no bytes, so this ends in the missing-node error rather
  // than in one about the file.
  EXPECT_THROW(LoadTranslationFile(dir_ / "missing.xml"), std::runtime_error);
  EXPECT_EQ(u"of", Translate(u"IDS_FTP_UPLOADER_OF"));
}

std::string Repeat(const std::string& text, int times) {
  std::string result;
  result.reserve(text.size() * times);
  for (int i = 0; i < times; ++i) result += text;
  return result;
}

// Deep nesting would overflow the parser's stack: refused before parsing, however the levels are
// written, while a file nested as deep as allowed still loads.
TEST_F(TranslationFileTest, DeepNestingIsRefused) {
  const int kDeep = 100000;
  struct Case {
    const char* name;
    std::string bytes;
    bool loads;
  };
  // On top of the three outer elements, 97 nested b elements reach level 100 and load; 98, or 97
  // around an empty one, reach 101. In the hidden cases, a count that took the disguised closing
  // tags for real would see the level fall back after each b and let the file through.
  const std::string text = "<message id=\"k\">text";
  // language, messages and message are the first three of the 100 levels allowed.
  const Case cases[] = {
      {"100 levels", Messages(text + Repeat("<b>", 97) + Repeat("</b>", 97) + "</message>"), true},
      {"101 levels", Messages(text + Repeat("<b>", 98) + Repeat("</b>", 98) + "</message>"), false},
      {"101 levels, the last empty",
       Messages(text + Repeat("<b>", 97) + "<b/>" + Repeat("</b>", 97) + "</message>"), false},
      {"100,000 levels", Messages(text + Repeat("<b>", kDeep) + "</message>"), false},
      {"closing tags hidden in comments", Messages(text + Repeat("<b><!--</b>-->", kDeep)), false},
      {"closing tags hidden in CDATA", Messages(text + Repeat("<b><![CDATA[</b>]]>", kDeep)),
       false},
      {"closing tags hidden in a declaration",
       Messages(text + Repeat("<b><!DOCTYPE x [ > </b> ]>", kDeep)), false},
      {"closing tags hidden in instructions", Messages(text + Repeat("<b><?p </b>?>", kDeep)),
       false},
      {"closing tags hidden in attributes",
       Messages(text + Repeat("<b a='/></b>' c=\"></b>\">", kDeep)), false},
      {"at the top, without a root", Repeat("<b>", kDeep), false},
  };
  const auto good = Write("good.xml", Messages("<message id=\"IDS_FTP_UPLOADER_OF\">of</message>"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(LoadTranslationFile(good));
    const auto path = Write("deep.xml", c.bytes);
    if (c.loads) {
      EXPECT_TRUE(LoadTranslationFile(path));
      EXPECT_EQ(u"text", Translate(u"k"));
      continue;
    }
    try {
      LoadTranslationFile(path);
      ADD_FAILURE() << "no exception";
    } catch (const std::exception& e) {
      // The exact message matters: the unclosed files would fail in the parser as well, and only
      // this text shows they were stopped before it.
      EXPECT_STREQ("Elements nested too deeply", e.what());
    }
    EXPECT_EQ(u"of", Translate(u"IDS_FTP_UPLOADER_OF"));
  }
}

TEST_F(TranslationFileTest, EmptyTableReturnsKeys) {
  // False here means an empty table, not a failure: the messages element exists, so the swap goes
  // ahead and discards what earlier tests loaded.
  EXPECT_FALSE(LoadTranslationFile(Write("t.xml", Messages(""))));
  EXPECT_EQ(u"IDS_FTP_UPLOADER_OF", Translate(u"IDS_FTP_UPLOADER_OF"));
  EXPECT_FALSE(HasTranslation(u"IDS_FTP_UPLOADER_OF"));
}

// The shipped files: every text the uploader shows, with the placeholders its code fills in.
TEST(ShippedTranslationsTest, EveryLanguageHasEveryKey) {
  struct Key {
    std::u16string_view key;
    std::u16string_view placeholder;
  };
  const Key keys[] = {
      {u"IDS_FTP_UPLOADER_SUCCESS", u""},
      {u"IDC_FTP_TEST_SUCCEEDED", u""},
      {u"IDC_FTP_TEST_SUCCEEDED_TITLE", u""},
      {u"IDC_FTP_TEST_FAILED", u"{ERROR_DESC}"},
      {u"IDC_FTP_TEST_FAILED_CAPTION", u""},
      {u"IDS_FTP_UPLOADER_ERR_CAN_NOT_OPEN_SOURCE_FILE", u"{FILE}"},
      {u"UPLOADER_FTP_UNKNOWN_ERROR", u""},
      {u"IDS_FTP_UPLOADER_OF", u""},
      {u"IDS_FTP_UPLOADER_FILES", u""},
      {u"UI.HttpBasicAuthDialog.ProxyServerAuthPromptTpl", u"{URL}"},
      {u"UI.HttpBasicAuthDialog.ServerAuthPromptTpl", u"{URL}"},
  };
  for (const char* file : {"uploader.xml", "de/uploader.xml"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(LoadTranslationFile(std::filesystem::path(BRIMLOW_SOURCE_DIR) / "res/lng" / file));
    for (const auto& k : keys) {
      SCOPED_TRACE(platform::Utf16ToUtf8(k.key));
      const auto [text, found] = TryTranslate(k.key);
      // Checked apart from the text, since a missing key comes back as itself and would not look
      // empty.
      EXPECT_TRUE(found);
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(std::u16string::npos, text.find(u'\\'));
      if (!k.placeholder.empty()) {
        EXPECT_NE(std::u16string::npos, text.find(k.placeholder));
      }
    }
  }
  // The second language also translates the progress dialog's own texts.
  EXPECT_EQ(u"Abbrechen", Translate(u"Cancel"));
}

}  // namespace
}  // namespace libi18nlite
