/*
 * Chooses the proxy by precedence: a stored type of 1 or 2 decides at once and the tweak isn't
 * read; with another stored type, ResolveProxyOverride hands the tweak's text to ParseProxyTweak.
 */
#include "cefsetup/bootstrap/proxy_resolution.h"

#include <string>

#include <boost/log/trivial.hpp>

#include "platform/text_conversion.h"

namespace cefsetup::bootstrap {

ProxyOverride ResolveProxyOverride(apputils::IProxySettingsStorage& storage, const productconfig::IUserTweaks& tweaks) {
  const apputils::ProxySettings stored = storage.Load();
  if (stored.type == 1) return {ProxyOverride::NoProxy{}};
  if (stored.type == 2) {
    // Host "proxyhost" with port 8080 becomes "proxyhost:8080".
    return {ProxyOverride::Server{stored.host + u":" + platform::Utf8ToUtf16(std::to_string(stored.port))}};
  }
  return ParseProxyTweak(tweaks.BLCEFProxy());
}

ProxyOverride ParseProxyTweak(std::u16string_view value) {
  constexpr std::u16string_view kServer = u"server=";
  constexpr std::u16string_view kPac = u"pac=";
  // An empty tweak is an ordinary case and gives the default without a warning.
  if (value.empty()) return {ProxyOverride::Default{}};
  if (value == u"none") return {ProxyOverride::NoProxy{}};
  if (value == u"auto") return {ProxyOverride::AutoDetect{}};
  if (value == u"winhttp") return {ProxyOverride::WinHttp{}};
  // The size test demands text after the prefix: "server=a:80" yields "a:80", while a bare
  // "server=" falls through to the warning and the default.
  if (value.starts_with(kServer) && value.size() > kServer.size()) {
    return {ProxyOverride::Server{std::u16string(value.substr(kServer.size()))}};
  }
  if (value.starts_with(kPac) && value.size() > kPac.size()) {
    return {ProxyOverride::PacUrl{std::u16string(value.substr(kPac.size()))}};
  }
  BOOST_LOG_TRIVIAL(warning) << "CEF: wrong proxy string " << platform::Utf16ToUtf8(value);
  return {ProxyOverride::Default{}};
}

}  // namespace cefsetup::bootstrap
