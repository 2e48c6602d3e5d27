#pragma once
// BSTR: a UTF-16 string with a 4-byte byte-length prefix before the pointer and a NUL after the
// text. A null BSTR and an empty one are different values; length functions treat null as empty.

#include <memory>
#include <string>
#include <string_view>

#include "platform/types.h"

using OLECHAR = char16_t;
using BSTR = OLECHAR*;

BSTR SysAllocString(const OLECHAR* text);
// Copies `length` characters of `text`; a null `text` gives a zero-filled string of that length.
BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
UINT SysStringLen(BSTR text);
UINT SysStringByteLen(BSTR text);
void SysFreeString(BSTR text);

namespace platform {

struct BstrDeleter {
  void operator()(OLECHAR* text) const { SysFreeString(text); }
};
// Owns a BSTR; release() hands it to a caller that frees it.
using UniqueBstr = std::unique_ptr<OLECHAR, BstrDeleter>;

inline UniqueBstr MakeBstr(std::u16string_view text) {
  return UniqueBstr(SysAllocStringLen(text.data(), static_cast<UINT>(text.size())));
}

// The text of a BSTR; null reads as empty.
inline std::u16string_view BstrView(BSTR text) { return {text ? text : u"", SysStringLen(text)}; }

}  // namespace platform
