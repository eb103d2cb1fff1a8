/*
 * Runs a callable once and returns its duration on the monotonic clock.
 */
#pragma once

#include <chrono>

namespace test {

// How long a call took.
template <typename Call>
std::chrono::milliseconds Timed(Call&& call) {
  const auto start = std::chrono::steady_clock::now();
  call();
  // The cast truncates, so 1.9 ms gives 1.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

}  // namespace test
