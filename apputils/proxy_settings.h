#pragma once
// The user's proxy choice and credentials as stored in the registry.

#include <cstdint>
#include <string>

namespace apputils {

struct ProxySettings {
  std::u16string username{};
  std::u16string password{};
  std::u16string host{};
  std::uint16_t port = 0;
  // 1: no proxy; 2: host and port; anything else: no stored choice (the BLCEFProxy tweak decides).
  std::int32_t type = 0;

  friend bool operator==(const ProxySettings&, const ProxySettings&) = default;
};

}  // namespace apputils
