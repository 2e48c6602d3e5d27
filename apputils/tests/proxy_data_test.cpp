/*
 * Pins down two layers that turn ProxySettings into text and back: a form of percent-encoded
 * key=value pairs, and the passphrase-protected base64 text that wraps it. The form tests compare
 * exact strings. The protected text differs on each encoding, so its tests check the line layout,
 * round trips and failures instead. Some of them call EncryptProxyText directly, to wrap forms
 * that EncodeProxyForm would not write.
 */
#include "apputils/proxy_data.h"

#include <cryptopp/cryptlib.h>
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <regex>

#include "platform/text_conversion.h"

namespace apputils {
namespace {

constexpr char kPassphrase[] = "test passphrase";

TEST(ProxyFormTest, HoldsFivePairsInKeyOrder) {
  ProxySettings settings;
  settings.port = 8080;
  settings.type = 2;
  EXPECT_EQ("host=&password=&port=8080&type=2&username=", EncodeProxyForm(settings));
}

TEST(ProxyFormTest, PercentEncodesAllButUnreservedCharactersAndRoundTrips) {
  ProxySettings settings;
  settings.username = u"DOMAIN\\J\u00f6rg Smith";
  // The plus sign has to be escaped, because decoding reads a bare one as a space. U+1F600 is a
  // surrogate pair here and becomes the four UTF-8 bytes F0 9F 98 80. The semicolon stays as it
  // is, besides the unreserved characters.
  settings.password = u"p&ss=w%rd+-_.~;/\U0001F600";
  settings.host = u"proxy.example";
  settings.port = 65535;
  settings.type = -7;
  const std::string form = EncodeProxyForm(settings);
  EXPECT_EQ(
      "host=proxy.example&password=p%26ss%3Dw%25rd%2B-_.~;%2F%F0%9F%98%80&port=65535&type=-7"
      "&username=DOMAIN%5CJ%C3%B6rg%20Smith",
      form);
  EXPECT_EQ(settings, DecodeProxyForm(form));
}

TEST(ProxyFormTest, ReadsWellFormedForms) {
  struct Case {
    std::string_view form;
    ProxySettings expected;
  };
  // A later duplicate wins, only the first equals sign splits a pair, unknown keys are skipped,
  // and an empty number leaves the default. Port %2B8080 decodes to +8080, which parses as a
  // number; port -1 wraps round to 65535. Keys are decoded too, so %68ost means host.
  const Case cases[] = {
      {"", {}},
      {"port=&type=&host=", {}},
      {"host=a&host=b", {.host = u"b"}},
      {"password=a=b", {.password = u"a=b"}},
      {"unknown=1&username=%41+b", {.username = u"A+b"}},
      {"port=%2B8080", {.port = 8080}},
      {"port=-1", {.port = 65535}},
      {"type=-2147483648", {.type = INT32_MIN}},
      {"%68ost=x", {.host = u"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    EXPECT_EQ(c.expected, DecodeProxyForm(c.form));
  }
}

TEST(ProxyFormTest, RejectsMalformedForms) {
  // In turn: an empty key, a missing equals sign, empty pairs at the end, middle and start,
  // escapes that are cut short or not hexadecimal, and bytes that are not complete UTF-8.
  for (const std::string_view form :
       {"=x", "host", "host=1&", "host=1&&port=2", "&host=1", "host=%4", "host=%zz1", "host=%",
        "host=%FF", "host=%C3", "host=\xC3"}) {
    SCOPED_TRACE(form);
    try {
      DecodeProxyForm(form);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ("string is not a valid url-encoded map", e.what());
    }
  }
  // These forms split correctly, but a value does not fit its number type: 70000 is above 65535,
  // and 2147483648 is one above INT32_MAX. The exception is not a std::invalid_argument, so a
  // caller has to handle both types.
  for (const std::string_view form : {"port=abc", "port=70000", "port=1x", "type=1.5",
                                      "type=2147483648", "port= 1"}) {
    SCOPED_TRACE(form);
    EXPECT_THROW(DecodeProxyForm(form), boost::bad_lexical_cast);
  }
}

TEST(ProxyDataTest, IsBase64InLinesOf76SeparatedByCrLf) {
  ProxySettings settings;
  // The long name pushes the text past one line; the pattern below demands at least one full line
  // of 76 before the last, which has no line break after it.
  settings.username = std::u16string(100, u'u');
  settings.host = u"proxy";
  const std::string text = platform::Utf16ToUtf8(EncodeProxyData(settings, kPassphrase));
  EXPECT_TRUE(std::regex_match(text, std::regex("([A-Za-z0-9+/]{76}\r\n)+[A-Za-z0-9+/]{1,76}=*")))
      << text;
  EXPECT_EQ(std::string::npos, text.find("proxy"));
}

TEST(ProxyDataTest, RoundTripsWithFreshSaltEachTime) {
  ProxySettings settings;
  settings.password = u"s3cret&=%";
  settings.port = 3128;
  settings.type = 2;
  const std::u16string first = EncodeProxyData(settings, kPassphrase);
  const std::u16string second = EncodeProxyData(settings, kPassphrase);
  EXPECT_NE(first, second);
  EXPECT_EQ(settings, DecodeProxyData(first, kPassphrase));
  EXPECT_EQ(settings, DecodeProxyData(second, kPassphrase));
}

TEST(ProxyDataTest, WrongPassphraseOrChangedTextFailsAuthentication) {
  ProxySettings settings;
  settings.host = u"proxy";
  const std::u16string text = EncodeProxyData(settings, kPassphrase);
  EXPECT_THROW(DecodeProxyData(text, "another passphrase"), CryptoPP::Exception);

  for (const std::size_t at : {std::size_t{0}, text.size() / 2, text.size() - 8}) {
    std::u16string changed = text;
    // The swap guarantees a different character whatever stood there. Eight from the end lies
    // before any base64 padding, so the change hits data.
    changed[at] = changed[at] == u'A' ? u'B' : u'A';
    SCOPED_TRACE(at);
    EXPECT_THROW(DecodeProxyData(changed, kPassphrase), CryptoPP::Exception);
  }
  EXPECT_THROW(DecodeProxyData(text.substr(0, text.size() / 2), kPassphrase), CryptoPP::Exception);
  EXPECT_THROW(DecodeProxyData(u"", kPassphrase), CryptoPP::Exception);
}

TEST(ProxyDataTest, PassphraseEndsAtItsFirstNul) {
  // The explicit length of 9 covers the NUL and the tail; without it the view would end at the NUL
  // and the test would prove nothing.
  const std::u16string text =
      EncryptProxyText("host=h", std::string_view("same\0tail", 9));
  EXPECT_EQ("host=h", DecryptProxyText(text, "same"));
}

TEST(ProxyDataTest, DecodingDropsAByteOrderMark) {
  // If the mark stayed, the first key would no longer be host; it would be skipped as unknown and
  // the host lost.
  const std::u16string text = EncryptProxyText("\xEF\xBB\xBFhost=h&port=1", kPassphrase);
  EXPECT_EQ((ProxySettings{.host = u"h", .port = 1}), DecodeProxyData(text, kPassphrase));
}

}  // namespace
}  // namespace apputils
