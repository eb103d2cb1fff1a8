#pragma once

#include <cmath>
#include <limits>

namespace server_api {

// Truncates toward zero; false for a value outside the target range (or not
// finite), since the plain cast would be undefined. Both channel decoders use
// this one definition so that they cannot read a number differently.
template <typename Int>
bool TruncateToInt(double number, Int& out) {
  const double truncated = std::trunc(number);
  constexpr double kLow = static_cast<double>(std::numeric_limits<Int>::min());
  constexpr double kHigh = -kLow;  // 2^(bits-1), exactly representable
  if (!(truncated >= kLow && truncated < kHigh)) return false;
  out = static_cast<Int>(truncated);
  return true;
}

}  // namespace server_api
