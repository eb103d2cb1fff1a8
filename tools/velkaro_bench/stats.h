#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace bench {

struct Summary {
  double median = 0;
  double min = 0;
  double max = 0;
  double p99 = 0;
  int count = 0;
};

// Nearest-rank percentiles: with 50 tries p99 is the largest but none, never
// an interpolated value that no try had.
inline double Percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * values.size()));
  return values[std::clamp<std::size_t>(rank, 1, values.size()) - 1];
}

inline Summary Summarize(const std::vector<double>& values) {
  Summary s;
  s.count = static_cast<int>(values.size());
  if (values.empty()) return {NAN, NAN, NAN, NAN, 0};
  s.median = Percentile(values, 0.5);
  s.p99 = Percentile(values, 0.99);
  s.min = *std::min_element(values.begin(), values.end());
  s.max = *std::max_element(values.begin(), values.end());
  return s;
}

}  // namespace bench
