/*
 * Scans the text once and overwrites bad units in place, so its length and the positions of the
 * other units stay the same.
 */
#include "cefsetup/rpc/unpaired_surrogates.h"

namespace cefsetup::rpc {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::u16string FilterUnpairedSurrogates(std::u16string s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char16_t c = s[i];
    if (IsHighSurrogate(c) && i + 1 < s.size() && IsLowSurrogate(s[i + 1])) {
      ++i;  // a pair stays whole
      continue;
    }
    // A high surrogate at the very end also lands here: D83D alone becomes FFFD.
    if (c >= 0xFFFE || IsHighSurrogate(c) || IsLowSurrogate(c)) s[i] = kReplacement;
  }
  return s;
}

}  // namespace cefsetup::rpc
