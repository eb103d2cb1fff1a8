#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "stream_loader/block_size.h"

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
  double live_seconds;              // steady 3 MB/s CPU window
  std::uint64_t verify_bytes;       // per read form
  int delivery_tries;               // SetChannel to the first byte, per rate
  double delivery_first_limit;      // seconds a try waits for its first byte
  double delivery_seconds;          // arrival-to-delivery run at 1 and 16 Mbit/s
  double delivery_slow_seconds;     // the same at 64 kbit/s, where a byte is rarer
  double pause_seconds;             // a host that stops reading, then catches up
  std::vector<int> outage_seconds;  // how long the server stays away, per run
};

inline Plan QuickPlan() {
  return {"quick", 1, 256ull << 20, 10, 10, 3, 2.0, 64ull << 20, 2, 5.0, 4.0, 5.0, 2.0, {3}};
}
inline Plan DefaultPlan() {
  return {"default",    5, 1ull << 30, 50,  50,   10,  8.0,
          512ull << 20, 3, 10.0,       8.0, 12.0, 8.0, {3, 20}};
}
inline Plan FullPlan() {
  return {"full",     9, 2ull << 30, 100,  100,  20,  20.0,
          2ull << 30, 5, 60.0,       20.0, 25.0, 8.0, {3, 20, 60}};
}

using ::kBlockSize;
constexpr std::uint64_t kMaxBlocks = 10;
constexpr std::uint64_t kReadyBlocks = 3;

}  // namespace bench
