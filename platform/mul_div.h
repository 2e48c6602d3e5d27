#pragma once
// a * b / c with a 64-bit intermediate, rounded half away from zero, as Win32's MulDiv: the way
// sizes in 96-DPI units are scaled to a screen's DPI. -1 when c is 0 or the result overflows.

#include <cstdint>
#include <limits>

inline int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const std::int64_t product = std::int64_t{a} * b;
  const std::int64_t half = (c < 0 ? -std::int64_t{c} : c) / 2;
  const bool negative = (product < 0) != (c < 0);
  const std::int64_t result = (product + (negative ? -half : half) * (c < 0 ? -1 : 1)) / c;
  if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) return -1;
  return static_cast<int>(result);
}
