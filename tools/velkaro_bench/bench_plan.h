#pragma once

#include <cstdint>
#include <string>

namespace bench {

// How much each section measures; --quick is a smoke check, --full the figures
// for the README.
struct Plan {
  std::string name;
  int throughput_rounds;           // alternating raw/driver rounds
  std::uint64_t throughput_bytes;  // per transfer
  int abort_tries;                 // per loader state
  int switch_tries;
  int creation_tries;
  double live_seconds;         // steady 3 MB/s CPU window
  std::uint64_t verify_bytes;  // per read form
};

inline Plan QuickPlan() { return {"quick", 1, 256ull << 20, 10, 10, 3, 2.0, 64ull << 20}; }
inline Plan DefaultPlan() { return {"default", 5, 1ull << 30, 50, 50, 10, 8.0, 512ull << 20}; }
inline Plan FullPlan() { return {"full", 9, 2ull << 30, 100, 100, 20, 20.0, 2ull << 30}; }

constexpr std::uint64_t kBlockSize = 192512;
constexpr std::uint64_t kMaxBlocks = 10;
constexpr std::uint64_t kReadyBlocks = 3;

}  // namespace bench
