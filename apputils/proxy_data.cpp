/*
 * Turns proxy settings into a protected text and back. Encoding joins the fields into key=value
 * pairs, percent-encodes them, encrypts the form under a passphrase and writes the result as
 * Base64; decoding runs those steps in reverse. Malformed input makes a step throw, so the caller
 * gets either a whole record or an exception, while a missing key just keeps its default. The
 * functions share no state, so both directions must be given the same passphrase.
 */
#include "apputils/proxy_data.h"

#include <cryptopp/base64.h>
#include <cryptopp/default.h>
#include <cryptopp/filters.h>

#include <utf8.h>

#include <algorithm>
#include <array>
#include <boost/lexical_cast.hpp>
#include <cstdint>
#include <iterator>
#include <map>
#include <stdexcept>

#include "platform/text_conversion.h"

namespace apputils {
namespace {

// The characters written as they are. '&', '=' and '%' must stay out of this set, because
// ParseUrlEncodedMap splits on the first two and PercentDecode takes the third as the start of an
// escape.
bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~' || c == ';';
}

void AppendPercentEncoded(std::string* out, std::u16string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Escapes stand for UTF-8 bytes, not UTF-16 units: U+00E9 becomes the bytes C3 A9 and is written
  // as %C3%A9.
  for (const char c : platform::Utf16ToUtf8(text)) {
    if (IsUnreserved(c)) {
      out->push_back(c);
      continue;
    }
    // char may be signed; without the cast a byte such as 0xC3 would shift as a negative number
    // and index outside kHex.
    const auto byte = static_cast<unsigned char>(c);
    out->push_back('%');
    out->push_back(kHex[byte >> 4]);
    out->push_back(kHex[byte & 0xF]);
  }
}

[[noreturn]] void ThrowInvalidForm() {
  throw std::invalid_argument("string is not a valid url-encoded map");
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only '%' is special here: a '+' stays a plus, which fits the encoder, since that writes a space
// as %20.
std::u16string PercentDecode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes.push_back(text[i]);
      continue;
    }
    // Both digits must be present. For "%4", i + 2 is 2 and equals the size, so the text is
    // refused before text[i + 2] is read.
    if (i + 2 >= text.size()) ThrowInvalidForm();
    const int high = HexDigitValue(text[i + 1]);
    const int low = HexDigitValue(text[i + 2]);
    if (high < 0 || low < 0) ThrowInvalidForm();
    bytes.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  // Checked on the joined bytes, because one character can be spread over several escapes.
  if (!utf8::is_valid(bytes.begin(), bytes.end())) ThrowInvalidForm();
  std::u16string wide;
  utf8::utf8to16(bytes.begin(), bytes.end(), std::back_inserter(wide));
  return wide;
}

// When a key occurs twice, the last value wins. "a=1&&b=2" is refused, because the empty pair in
// the middle has no '='.
std::map<std::u16string, std::u16string> ParseUrlEncodedMap(std::string_view text) {
  std::map<std::u16string, std::u16string> map;
  if (text.empty()) return map;
  for (std::size_t begin = 0;;) {
    // For the last pair find returns npos, which min turns into the end of the text.
    const std::size_t end = std::min(text.find('&', begin), text.size());
    const std::string_view pair = text.substr(begin, end - begin);
    const std::size_t equals = pair.find('=');
    // The split is at the first '=', so a value may hold further ones. An empty value is accepted,
    // an empty key is not.
    if (equals == std::string_view::npos || equals == 0) ThrowInvalidForm();
    map[PercentDecode(pair.substr(0, equals))] = PercentDecode(pair.substr(equals + 1));
    if (end == text.size()) return map;
    begin = end + 1;
    if (begin == text.size()) ThrowInvalidForm();  // a trailing "&"
  }
}

std::string_view PassphraseBytes(std::string_view passphrase) {
  return passphrase.substr(0, passphrase.find('\0'));
}

const CryptoPP::byte* AsBytes(std::string_view text) {
  return reinterpret_cast<const CryptoPP::byte*>(text.data());
}

}  // namespace

std::string EncodeProxyForm(const ProxySettings& settings) {
  const std::pair<std::u16string_view, std::u16string> pairs[] = {
      {u"host", settings.host},
      {u"password", settings.password},
      {u"port", platform::Utf8ToUtf16(std::to_string(settings.port))},
      {u"type", platform::Utf8ToUtf16(std::to_string(settings.type))},
      {u"username", settings.username},
  };
  std::string form;
  for (const auto& [key, value] : pairs) {
    if (!form.empty()) form.push_back('&');
    AppendPercentEncoded(&form, key);
    form.push_back('=');
    AppendPercentEncoded(&form, value);
  }
  return form;
}

ProxySettings DecodeProxyForm(std::string_view form) {
  const std::map<std::u16string, std::u16string> map = ParseUrlEncodedMap(form);
  const auto text = [&map](const std::u16string& key) {
    const auto found = map.find(key);
    return found == map.end() ? std::u16string() : found->second;
  };
  ProxySettings settings;
  settings.username = text(u"username");
  settings.password = text(u"password");
  settings.host = text(u"host");
  // An empty port counts as missing; lexical_cast would throw on it.
  if (const std::u16string port = text(u"port"); !port.empty())
    settings.port = boost::lexical_cast<std::uint16_t>(platform::Utf16ToUtf8(port));
  if (const std::u16string type = text(u"type"); !type.empty())
    settings.type = boost::lexical_cast<std::int32_t>(platform::Utf16ToUtf8(type));
  return settings;
}

std::u16string EncryptProxyText(std::string_view plain, std::string_view passphrase) {
  const std::string_view key = PassphraseBytes(passphrase);
  std::string base64;
  // Each filter owns the one attached to it, so the raw pointers need no delete: the source below
  // takes the encryptor, which takes this encoder and its sink.
  auto* encoder = new CryptoPP::Base64Encoder(new CryptoPP::StringSink(base64));
  encoder->IsolatedInitialize(
      CryptoPP::MakeParameters(CryptoPP::Name::InsertLineBreaks(), true)(
          CryptoPP::Name::MaxLineLength(), 76)(CryptoPP::Name::Separator(),
                                               CryptoPP::ConstByteArrayParameter("\r\n"))(
          CryptoPP::Name::Terminator(), CryptoPP::ConstByteArrayParameter("")));
  // The true makes the constructor push the whole input through the chain, so base64 is complete
  // when this statement ends.
  CryptoPP::StringSource(AsBytes(plain), plain.size(), true,
                         new CryptoPP::LegacyEncryptorWithMAC(AsBytes(key), key.size(), encoder));
  return std::u16string(base64.begin(), base64.end());
}

std::string DecryptProxyText(std::u16string_view text, std::string_view passphrase) {
  const std::string_view key = PassphraseBytes(passphrase);
  std::string plain;
  // The true after the sink makes a failed integrity check throw instead of passing unnoticed.
  CryptoPP::StringSource(
      platform::Utf16ToUtf8(text), true,
      new CryptoPP::Base64Decoder(new CryptoPP::LegacyDecryptorWithMAC(
          AsBytes(key), key.size(), new CryptoPP::StringSink(plain), true)));
  return plain;
}

std::u16string EncodeProxyData(const ProxySettings& settings, std::string_view passphrase) {
  return EncryptProxyText(EncodeProxyForm(settings), passphrase);
}

ProxySettings DecodeProxyData(std::u16string_view text, std::string_view passphrase) {
  const std::string plain = DecryptProxyText(text, passphrase);
  // The round trip through UTF-16 drops a leading byte-order mark, which would otherwise become
  // part of the first key and leave that field at its default.
  return DecodeProxyForm(platform::Utf16ToUtf8(platform::Utf8ToUtf16(plain)));
}

std::string BuiltInProxyPassphrase() {
  // Kept apart in two tables so the text does not sit in the binary as it is.
  static constexpr std::array<std::uint8_t, 17> kFirst = {
      0x5C, 0xA1, 0x37, 0xE9, 0x12, 0x8B, 0x44, 0xD0, 0x6F,
      0x3A, 0xC5, 0x91, 0x0E, 0x7B, 0xB2, 0x28, 0x63};
  static constexpr std::array<std::uint8_t, 17> kSecond = {
      0x1E, 0xD3, 0x5E, 0x84, 0x7E, 0xE4, 0x33, 0xF3, 0x3F,
      0x48, 0xAA, 0xE9, 0x77, 0x5A, 0x80, 0x1E, 0x63};
  std::string passphrase;
  for (std::size_t i = 0; i < kFirst.size(); ++i) {
    const auto c = static_cast<char>(kFirst[i] ^ kSecond[i]);
    // Equal bytes at one index give zero, which ends the text; later entries are not used.
    if (c == '\0') break;
    passphrase.push_back(c);
  }
  return passphrase;
}

}  // namespace apputils
