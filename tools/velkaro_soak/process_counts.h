#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace velkaro_soak {

// What a driver object can leave behind in its host's process, read from
// /proc/self: open descriptors (sockets included), threads and resident memory.
struct ProcessCounts {
  int descriptors = 0;
  int threads = 0;
  std::uint64_t resident_kib = 0;
  std::uint64_t peak_resident_kib = 0;
};

ProcessCounts ReadProcessCounts();

// Waits up to grace for descriptors and threads to come down to baseline's
// (a peer's closing, a thread's exit, are not instant) and returns the last
// reading.
ProcessCounts WaitForBaseline(const ProcessCounts& baseline, std::chrono::milliseconds grace);

bool WithinBaseline(const ProcessCounts& now, const ProcessCounts& baseline);

// "descriptors 7, threads 3, resident 10240 KiB (peak 12288 KiB)"
std::string Describe(const ProcessCounts& counts);

}  // namespace velkaro_soak
