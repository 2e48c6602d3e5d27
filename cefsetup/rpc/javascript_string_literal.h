#pragma once
// A UTF-8 string as a double-quoted JavaScript string literal in plain ASCII, safe to paste into
// script text: quotes, apostrophe, slash and backslash are escaped, control characters and
// everything beyond ASCII become \uXXXX (surrogate pairs above U+FFFF), and surrogates, code points
// beyond U+10FFFF and malformed bytes become \uFFFD. Input that ends inside a UTF-8 sequence throws
// std::out_of_range("UTF-8 encoded string truncated"). Callable from any thread.

#include <string>
#include <string_view>

namespace cefsetup::rpc {

std::string JavascriptStringLiteral(std::string_view utf8);

}  // namespace cefsetup::rpc
