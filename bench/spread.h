#pragma once
// The median and quartiles of a sample, for benchmarks that time whole runs themselves.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace brimlow::bench {

struct Spread {
  double p25 = 0, median = 0, p75 = 0;
};

inline Spread SpreadOf(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  const auto at = [&](double q) {
    const double pos = q * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(pos);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (pos - static_cast<double>(lo));
  };
  return {at(0.25), at(0.5), at(0.75)};
}

}  // namespace brimlow::bench
