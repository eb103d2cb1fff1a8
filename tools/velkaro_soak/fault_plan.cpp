/*
 * Draws a soak's faults and restart pauses from seeded generators and sums up the faults that were
 * met. FaultSchedule fixes the whole list in advance; CountFaults later tallies as much of it as
 * was served, and Describe words the result. RestartPlan has a generator of its own, so the timing
 * of restarts cannot shift the fault list.
 */
#include "fault_plan.h"

#include <cmath>

#include "velkaro_sim/stream_pattern.h"

namespace velkaro_soak {
namespace {

using velkaro_sim::StreamFault;

// Log-uniform: as many breaks inside the first packets as after many blocks.
constexpr double kFewestBytes = 100;
constexpr double kMostBytes = 64.0 * 1024 * 1024;

// Evenly spread in the logarithm, so half of the draws fall below about 81,920 bytes, the
// geometric middle of 100 and 64 MiB.
std::uint64_t BreakAfter(std::mt19937& random) {
  std::uniform_real_distribution<double> exponent(std::log(kFewestBytes), std::log(kMostBytes));
  return static_cast<std::uint64_t>(std::exp(exponent(random)));
}

}  // namespace

std::vector<StreamFault> FaultSchedule(std::uint32_t seed, std::size_t entries) {
  std::mt19937 random(seed ^ 0xfa017u);
  std::uniform_int_distribution<int> percent(0, 99);
  std::vector<StreamFault> schedule;
  schedule.reserve(entries);
  while (schedule.size() < entries) {
    const int roll = percent(random);
    // Drawn even for kinds that don't use it, so changing the percentages below leaves the byte
    // counts of the other entries as they were.
    const std::uint64_t bytes = BreakAfter(random);
    // The limits are cumulative: 40% resets, 15% clean ends, 10% busy, 3% stalls and the remaining
    // 32% unbroken.
    if (roll < 40) {
      // A draw of 376, two whole packets, becomes 377 and so cuts into the third.
      const bool on_boundary = bytes % velkaro_sim::kPacketSize == 0;
      schedule.push_back(StreamFault::ResetAfter(on_boundary ? bytes + 1 : bytes));
    } else if (roll < 55) {
      schedule.push_back(StreamFault::CloseAfter(bytes));
    } else if (roll < 65) {
      schedule.push_back(StreamFault::Busy());
    } else if (roll < 68) {
      schedule.push_back(StreamFault::StallAfter(bytes));
    } else {
      schedule.push_back(StreamFault::None());
    }
  }
  return schedule;
}

FaultCounts CountFaults(const std::vector<StreamFault>& schedule, std::size_t served) {
  FaultCounts counts;
  // served may exceed the schedule; requests past its end are not counted.
  for (std::size_t i = 0; i < served && i < schedule.size(); ++i) {
    switch (schedule[i].kind) {
      case StreamFault::Kind::kNone:
        ++counts.none;
        break;
      case StreamFault::Kind::kBusy:
        ++counts.busy;
        break;
      case StreamFault::Kind::kResetAfter:
        ++counts.resets;
        break;
      case StreamFault::Kind::kCloseAfter:
        ++counts.closes;
        break;
      case StreamFault::Kind::kStallAfter:
        ++counts.stalls;
        break;
    }
  }
  return counts;
}

std::string Describe(const FaultCounts& counts) {
  return std::to_string(counts.resets) + " resets, " + std::to_string(counts.closes) +
         " clean ends, " + std::to_string(counts.busy) + " busy, " + std::to_string(counts.stalls) +
         " stalls, " + std::to_string(counts.none) + " unbroken";
}

// Both pauses draw from the same generator, so a seed repeats them only if the calls come in the
// same order.
std::chrono::milliseconds RestartPlan::NextUptime() {
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(2000, 8000)(random_));
}

std::chrono::milliseconds RestartPlan::NextDowntime() {
  return std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 400)(random_));
}

}  // namespace velkaro_soak
