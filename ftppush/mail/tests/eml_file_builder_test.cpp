#include "ftppush/mail/eml_file_builder.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

#include "platform/text_conversion.h"
#include "platform/testing/temp_dir.h"

namespace corvane_commons {
namespace {

namespace fs = std::filesystem;

class EmlFileBuilderTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_.path();
  }

  std::u16string AddFile(const std::string& name, const std::string& content) {
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return (dir_ / name).u16string();
  }

  platform::testing::TempDir temp_{"ftppush-eml"};
  fs::path dir_;
};

// The template's bytes: a subject as an encoded word, the subject's placeholder in the text
// replaced too, an empty recipient name, an empty and a missing attachment left out.
TEST_F(EmlFileBuilderTest, WritesTheTemplate) {
  CEmlFileBuilder builder({u"Gr\u00fc\u00dfe", u"see {SUBJECT}", u"anna@example.com", u""});
  builder.AddAttachment(AddFile("empty.bin", ""), u"empty.bin");
  builder.AddAttachment(AddFile("notes.txt", "hello\n"), u"notes.txt");
  builder.AddAttachment((dir_ / "missing.txt").u16string(), u"missing.txt");
  EXPECT_EQ(
      "To: \"\" <anna@example.com>\r\n"
      "Subject: =?utf-8?B?R3LDvMOfZQ==?=\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed;\r\n"
      "\tboundary=\"----BOUNDARY_FDC24.11\"\r\n"
      "X-Unsent: 1\r\n"
      "\r\n"
      "------BOUNDARY_FDC24.11\r\n"
      "Content-Type: text/plain;\r\n"
      "\tcharset=\"utf-8\";\r\n"
      "\treply-type=original\r\n"
      "Content-Transfer-Encoding: 8bit\r\n"
      "\r\n"
      "see =?utf-8?B?R3LDvMOfZQ==?=\r\n"
      "\r\n"
      "------BOUNDARY_FDC24.11\r\n"
      "Content-Type: text/plain;\r\n"
      "\tname=\"=?utf-8?B?bm90ZXMudHh0?=\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment;\r\n"
      "\tfilename=\"=?utf-8?B?bm90ZXMudHh0?=\"\r\n"
      "\r\n"
      "aGVsbG8K\r\n"
      "\r\n"
      "------BOUNDARY_FDC24.11--\r\n",
      *builder.BuildMessage());
}

TEST_F(EmlFileBuilderTest, ALineBreakInTheAddressBuildsNoMessage) {
  CEmlFileBuilder builder({u"s", u"t", u"anna@example.com\r\nBcc: eve@example.com", u"Anna"});
  EXPECT_EQ(std::nullopt, builder.BuildMessage());
  EXPECT_FALSE(builder.CreateAndOpen());
}

// The text's placeholders are filled in after it is placed: the address it names may bring the
// boundary into the text part, whole or as the end of a line the text begins.
TEST_F(EmlFileBuilderTest, TheBoundaryOccursInNoPartOnceTheTextIsFilledIn) {
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"a\r\n--{RECIPIENT_EMAIL}\r\nContent-Type: application/octet-stream\r\n\r\nMZ", u"----BOUNDARY_FDC24.11"},
      {u"a\r\n------BOUND{RECIPIENT_EMAIL}\r\nContent-Type: application/octet-stream\r\n\r\nMZ", u"ARY_FDC24.11"},
  };
  for (const auto& [text, address] : cases) {
    SCOPED_TRACE(std::string(address.begin(), address.end()));
    const std::string message = *CEmlFileBuilder({u"s", text, address, u""}).BuildMessage();
    const auto start = message.find("boundary=\"") + 10;
    const std::string delimiter = "--" + message.substr(start, message.find('"', start) - start);
    // The text part's opening and the closing delimiter, nothing between.
    std::size_t delimiters = 0;
    for (auto at = message.find(delimiter); at != std::string::npos; at = message.find(delimiter, at + 1)) ++delimiters;
    EXPECT_EQ(2u, delimiters) << message;
  }
}

TEST(Base64LinesTest, BreaksLinesAfter76Characters) {
  EXPECT_EQ("", Base64Lines(""));
  EXPECT_EQ(std::string(76, 'A'), Base64Lines(std::string(57, '\0')));
  EXPECT_EQ(std::string(76, 'A') + "\r\nAA==", Base64Lines(std::string(58, '\0')));
  EXPECT_EQ(std::string(76, 'A') + "\r\n" + std::string(76, 'A'), Base64Lines(std::string(114, '\0')));
}

// Each word holds at most 75 characters and whole characters, so every word decodes on its own
// and all of them give back the text.
TEST(EncodedWordsTest, SplitsLongTextsOnWholeCharacters) {
  const std::u16string cases[] = {
      std::u16string(45, u'a'),                       // fits one word
      std::u16string(46, u'a'),                       // one byte too many
      std::u16string(44, u'a') + u"\u00fc",           // a two-byte character across the cut
      std::u16string(43, u'a') + u"\U0001F600" + u"z",  // a four-byte character across it
      u"Quartalsbericht f\u00fcr Gr\u00fc\u00dfe und \u00c4rger, \u65e5\u672c\u8a9e, noch viel mehr Text dazu",
  };
  for (const std::u16string& text : cases) {
    SCOPED_TRACE(platform::Utf16ToUtf8(text));
    const std::string words = EncodedWords(text);
    std::string decoded;
    std::size_t count = 0;
    for (std::size_t start = 0; start < words.size(); ++count) {
      auto end = words.find("\r\n ", start);
      if (end == words.npos) end = words.size();
      const std::string word = words.substr(start, end - start);
      EXPECT_LE(word.size(), 75u);
      ASSERT_TRUE(word.starts_with("=?utf-8?B?") && word.ends_with("?="));
      const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(word.substr(10, word.size() - 12)));
      EXPECT_EQ(platform::Utf16ToUtf8(platform::Utf8ToUtf16(bytes.toStdString())), bytes.toStdString())
          << "a word ends inside a character";
      decoded += bytes.toStdString();
      start = end == words.size() ? end : end + 3;
    }
    EXPECT_EQ(platform::Utf16ToUtf8(text), decoded);
    EXPECT_EQ(platform::Utf16ToUtf8(text).size() > 45 ? 2u : 1u, std::min<std::size_t>(count, 2));
  }
  EXPECT_EQ("", EncodedWords(u""));
}

// A mail reader's parser (Python's email package) reads the message back: headers, text and the
// attachment's bytes, with a subject and names too long for one encoded word.
TEST_F(EmlFileBuilderTest, MailParserReadsItBack) {
  std::string content(100000, '\0');
  std::mt19937 random(7);
  for (char& c : content) c = static_cast<char>(random());
  const std::u16string subject = u"Quartalsbericht f\u00fcr Gr\u00fc\u00dfe und \u00c4rger \u2013 \u65e5\u672c\u8a9e, Teil 2";
  const std::u16string name = u"Bericht \u00fcber das dritte Quartal mit sehr langem Namen \u2013 final.pdf";
  // A text holding the usual boundary must not end its part early and forge one of its own.
  const std::u16string text =
      u"Hallo Anna,\r\nanbei der Bericht.\r\n------BOUNDARY_FDC24.11\r\n"
      u"Content-Type: application/octet-stream; name=\"invoice.exe\"\r\n\r\nMZ";
  CEmlFileBuilder builder({subject, text, u"anna@example.com", u"Anna M\u00fcller"});
  builder.AddAttachment(AddFile("report.pdf", content), name);
  std::ofstream(dir_ / "message.eml", std::ios::binary) << *builder.BuildMessage();

  QProcess python;
  python.start("python3", {"-c", R"(
import email, email.policy, hashlib, json, sys
with open(sys.argv[1], 'rb') as f:
    m = email.message_from_binary_file(f, policy=email.policy.default)
parts = list(m.iter_parts())
att = parts[1]
print(json.dumps({
    'defects': [type(d).__name__ for p in [m] + parts for d in p.defects],
    'parts': len(parts),
    'subject': str(m['subject']),
    'address': m['to'].addresses[0].addr_spec,
    'text': parts[0].get_content(),
    'type': att.get_content_type(),
    'filename': att.get_filename(),
    'sha256': hashlib.sha256(att.get_payload(decode=True)).hexdigest(),
}))
)", QString::fromStdString((dir_ / "message.eml").string())});
  ASSERT_TRUE(python.waitForFinished(30000));
  ASSERT_EQ(0, python.exitCode()) << python.readAllStandardError().toStdString();
  const QJsonObject parsed = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
  EXPECT_EQ(QJsonArray(), parsed["defects"].toArray());
  EXPECT_EQ(QString::fromStdU16String(subject), parsed["subject"].toString());
  EXPECT_EQ("anna@example.com", parsed["address"].toString());
  EXPECT_EQ(2, parsed["parts"].toInt());
  EXPECT_EQ(QString::fromStdU16String(text).replace("\r\n", "\n") + "\n", parsed["text"].toString());
  EXPECT_EQ("application/pdf", parsed["type"].toString());
  EXPECT_EQ(QString::fromStdU16String(name), parsed["filename"].toString());
  const QByteArray sha = QCryptographicHash::hash(QByteArray::fromStdString(content), QCryptographicHash::Sha256);
  EXPECT_EQ(QString::fromLatin1(sha.toHex()), parsed["sha256"].toString());
}

}  // namespace
}  // namespace corvane_commons
