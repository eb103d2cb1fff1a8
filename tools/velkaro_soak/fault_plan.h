#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "velkaro_sim/sim_server.h"

namespace velkaro_soak {

// What the simulator does to the stream requests of a soak with faults, one
// entry per request in arrival order, drawn from the seed so that a run's
// faults can be repeated: most connections break after a random number of
// bytes (a reset, a clean end, now and then a stall), some are answered busy,
// some stream until the channel changes. Byte counts span a torn first
// packet up to tens of megabytes; a reset never falls on a packet boundary,
// so every reset tears a packet.
std::vector<velkaro_sim::StreamFault> FaultSchedule(std::uint32_t seed, std::size_t entries);

// How many entries of each kind the first `served` entries hold.
struct FaultCounts {
  std::uint64_t none = 0;
  std::uint64_t busy = 0;
  std::uint64_t resets = 0;
  std::uint64_t closes = 0;
  std::uint64_t stalls = 0;
};
FaultCounts CountFaults(const std::vector<velkaro_sim::StreamFault>& schedule, std::size_t served);

// "1200 resets, 450 clean ends, 300 busy, 30 stalls, 900 unbroken"
std::string Describe(const FaultCounts& counts);

// The pauses of the server restarts: time up before each stop, then time down.
class RestartPlan {
 public:
  explicit RestartPlan(std::uint32_t seed) : random_(seed ^ 0x5eed'5eedu) {}
  std::chrono::milliseconds NextUptime();
  std::chrono::milliseconds NextDowntime();

 private:
  std::mt19937 random_;
};

}  // namespace velkaro_soak
