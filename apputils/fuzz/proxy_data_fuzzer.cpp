// Feeds arbitrary bytes to the ProxyData decoder: as stored text (Base64, decryption,
// authentication) and as the form inside. Only the documented errors may come out, and a form
// that reads must read the same after encoding it again.

#include <cryptopp/cryptlib.h>

#include <boost/lexical_cast.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "apputils/proxy_data.h"
#include "platform/text_conversion.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    apputils::DecodeProxyData(platform::Utf8ToUtf16(bytes), "fuzz passphrase");
  } catch (const CryptoPP::Exception&) {
  } catch (const std::invalid_argument&) {
  } catch (const boost::bad_lexical_cast&) {
  }

  try {
    const apputils::ProxySettings settings = apputils::DecodeProxyForm(bytes);
    if (apputils::DecodeProxyForm(apputils::EncodeProxyForm(settings)) != settings) std::abort();
  } catch (const std::invalid_argument&) {
  } catch (const boost::bad_lexical_cast&) {
  }
  return 0;
}
