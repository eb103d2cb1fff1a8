/*
 * Measures the process through /proc/self and compares the result with an earlier reading.
 * WaitForBaseline repeats ReadProcessCounts until WithinBaseline holds or the time is up. Memory
 * is reported but has no part in the comparison.
 */
#include "process_counts.h"

#include <dirent.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

namespace velkaro_soak {

namespace {

// Entries of a /proc directory, without "." and ".."; the descriptor the
// listing itself holds is taken off by the caller.
int CountEntries(const char* path) {
  DIR* dir = opendir(path);
  // -1 tells a directory that could not be opened from an empty one.
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) ++count;
  }
  closedir(dir);
  return count;
}

// key includes its colon. strtoull skips the blanks after it and stops at the unit, so "VmRSS:
// 10240 kB" gives 10240; a missing key gives 0.
std::uint64_t StatusKib(const std::string& status, const char* key) {
  const auto at = status.find(key);
  if (at == std::string::npos) return 0;
  return std::strtoull(status.c_str() + at + std::strlen(key), nullptr, 10);
}

}  // namespace

ProcessCounts ReadProcessCounts() {
  ProcessCounts counts;
  // The listing's own descriptor is open while it counts and closed afterwards, so it is taken
  // off. The thread listing below has no such extra entry.
  counts.descriptors = CountEntries("/proc/self/fd") - 1;
  counts.threads = CountEntries("/proc/self/task");
  std::ifstream file("/proc/self/status");
  // Read to the end of the stream, since files in /proc do not report a usable size. The extra
  // parentheses keep this from being parsed as a function declaration.
  const std::string status((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
  counts.resident_kib = StatusKib(status, "VmRSS:");
  counts.peak_resident_kib = StatusKib(status, "VmHWM:");
  return counts;
}

// Fewer than at the start also passes, as only growth matters.
bool WithinBaseline(const ProcessCounts& now, const ProcessCounts& baseline) {
  return now.descriptors <= baseline.descriptors && now.threads <= baseline.threads;
}

ProcessCounts WaitForBaseline(const ProcessCounts& baseline, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    const ProcessCounts now = ReadProcessCounts();
    // The reading comes before the deadline check, so even a grace of zero gives one. A timeout
    // returns like a success; the caller tells them apart with WithinBaseline.
    if (WithinBaseline(now, baseline) || std::chrono::steady_clock::now() >= deadline) return now;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string Describe(const ProcessCounts& counts) {
  char text[160];
  std::snprintf(text, sizeof text, "descriptors %d, threads %d, resident %llu KiB (peak %llu KiB)",
                counts.descriptors, counts.threads,
                static_cast<unsigned long long>(counts.resident_kib),
                static_cast<unsigned long long>(counts.peak_resident_kib));
  return text;
}

}  // namespace velkaro_soak
