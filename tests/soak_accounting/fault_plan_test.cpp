// The soak's faults are its seed's: a failing run printed its seed, and the
// same seed must bring the same faults again. Every reset tears a packet, so
// each one exercises the driver's dropping of a broken transfer's tail.
#include "fault_plan.h"

#include <gtest/gtest.h>

#include "velkaro_sim/stream_pattern.h"

namespace {

using velkaro_sim::StreamFault;

TEST(FaultPlan, ASeedGivesItsScheduleAgainAndEveryResetTearsAPacket) {
  const auto schedule = velkaro_soak::FaultSchedule(1206179667, 20000);
  EXPECT_EQ(schedule, velkaro_soak::FaultSchedule(1206179667, 20000));
  EXPECT_NE(schedule, velkaro_soak::FaultSchedule(1206179668, 20000));

  const velkaro_soak::FaultCounts counts = velkaro_soak::CountFaults(schedule, schedule.size());
  EXPECT_GT(counts.resets, 0u);
  EXPECT_GT(counts.closes, 0u);
  EXPECT_GT(counts.busy, 0u);
  EXPECT_GT(counts.stalls, 0u);
  EXPECT_GT(counts.none, 0u);
  std::size_t torn_first_packet = 0;
  for (const StreamFault& fault : schedule) {
    if (fault.kind != StreamFault::Kind::kResetAfter) continue;
    EXPECT_NE(fault.bytes % velkaro_sim::kPacketSize, 0u) << fault.bytes;
    if (fault.bytes < velkaro_sim::kPacketSize) ++torn_first_packet;
  }
  // Some connections break before their first whole packet.
  EXPECT_GT(torn_first_packet, 0u);

  velkaro_soak::RestartPlan first(7), again(7);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(first.NextUptime(), again.NextUptime());
    EXPECT_EQ(first.NextDowntime(), again.NextDowntime());
  }
}

}  // namespace
