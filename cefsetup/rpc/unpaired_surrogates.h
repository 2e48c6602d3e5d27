#pragma once
// Makes UTF-16 text safe to hand between script and native code: every unit that is not part of
// a well-formed surrogate pair, and the noncharacters U+FFFE and U+FFFF, become U+FFFD.
// The page script applies the same filter to the strings it sends and receives.

#include <string>

namespace cefsetup::rpc {

std::u16string FilterUnpairedSurrogates(std::u16string s);

}  // namespace cefsetup::rpc
