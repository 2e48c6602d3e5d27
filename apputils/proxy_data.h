#pragma once
// The stored form of ProxySettings, from the record outwards: a form text (five pairs in key
// order, UTF-8, percent-encoded), encrypted and authenticated under a passphrase (random salt,
// SHA-1 key derivation, DES-EDE2-CBC, HMAC-SHA1), written in Base64 lines of 76 characters
// separated by CR LF. Pure functions, safe from any thread.

#include <string>
#include <string_view>

#include "apputils/proxy_settings.h"

namespace apputils {

// "host=...&password=...&port=...&type=...&username=...".
std::string EncodeProxyForm(const ProxySettings& settings);

// Reads a form text. A malformed form throws std::invalid_argument "string is not a valid
// url-encoded map"; a port or type that is not a number throws boost::bad_lexical_cast. Missing
// keys leave their fields at the default.
ProxySettings DecodeProxyForm(std::string_view form);

// The protected text of `plain`. The passphrase ends at its first NUL.
std::u16string EncryptProxyText(std::string_view plain, std::string_view passphrase);

// The bytes that EncryptProxyText protected. Characters outside the Base64 alphabet are skipped;
// a wrong passphrase or a changed text throws CryptoPP::Exception.
std::string DecryptProxyText(std::u16string_view text, std::string_view passphrase);

// EncryptProxyText of the form.
std::u16string EncodeProxyData(const ProxySettings& settings, std::string_view passphrase);

// DecryptProxyText, then the form read as UTF-8 (a leading byte-order mark dropped).
ProxySettings DecodeProxyData(std::u16string_view text, std::string_view passphrase);

// The passphrase used unless the machine hive names another (see GetProxySettingsStorage).
std::string BuiltInProxyPassphrase();

}  // namespace apputils
