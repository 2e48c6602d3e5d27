#pragma once
// GUID, and its registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case).

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};

  friend constexpr auto operator<=>(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using REFGUID = const GUID&;

constexpr GUID GUID_NULL{};

namespace platform {

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", with or without braces, either case.
std::optional<GUID> ParseGuid(std::u16string_view text);
std::optional<GUID> ParseGuid(std::string_view text);

// Compile-time form for GUID constants; the text must be well formed.
consteval GUID MakeGuid(std::string_view text) {
  auto hex = [](char c) -> std::uint32_t {
    if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint32_t>(c - 'A' + 10);
    throw "not a hexadecimal digit";
  };
  if (text.size() == 38) text = text.substr(1, 36);
  if (text.size() != 36) throw "a GUID has 36 characters";
  auto field = [&](std::size_t pos, std::size_t len) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < len; ++i) v = (v << 4) | hex(text[pos + i]);
    return v;
  };
  GUID g;
  g.Data1 = field(0, 8);
  g.Data2 = static_cast<std::uint16_t>(field(9, 4));
  g.Data3 = static_cast<std::uint16_t>(field(14, 4));
  g.Data4[0] = static_cast<std::uint8_t>(field(19, 2));
  g.Data4[1] = static_cast<std::uint8_t>(field(21, 2));
  for (std::size_t i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<std::uint8_t>(field(24 + 2 * i, 2));
  return g;
}

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case, as the registry stores class ids.
std::u16string GuidToRegistryString(const GUID& guid);
std::string GuidToString(const GUID& guid);

}  // namespace platform
