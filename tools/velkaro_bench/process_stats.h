#pragma once

#include <chrono>
#include <cstdint>

namespace bench {

// User plus system CPU time of this whole process, in seconds.
double ProcessCpuSeconds();
// The same for the calling thread alone.
double ThreadCpuSeconds();
// Resident set size of this process, in bytes (from /proc/self/statm).
std::uint64_t ResidentBytes();

inline double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
