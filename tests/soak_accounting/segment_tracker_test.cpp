// The soak's byte check must refuse what a faulty driver would deliver, or the
// soak could not fail: gaps, repeats, foreign streams, data after a close.
#include "segment_tracker.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using velkaro_soak::SegmentTracker;
using velkaro_soak::SwitchLog;

std::vector<std::uint8_t> StreamBytes(std::uint16_t program, std::uint64_t offset,
                                      std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  velkaro_sim::FillStream(program, offset, bytes.data(), size);
  return bytes;
}

class SegmentTrackerTest : public ::testing::Test {
 protected:
  void Switch(int program) {
    log_.Begin(program);
    log_.End();
  }
  bool Stable(std::uint16_t program, std::uint64_t offset, std::size_t size) {
    const auto bytes = StreamBytes(program, offset, size);
    return tracker_.Accept(log_.generation(), log_.generation(), bytes.data(), bytes.size());
  }

  SwitchLog log_;
  SegmentTracker tracker_{log_};
};

TEST_F(SegmentTrackerTest, FollowsStreamsAcrossSwitches) {
  Switch(7);
  EXPECT_TRUE(Stable(7, 0, 5000));
  EXPECT_TRUE(Stable(7, 5000, 1000));
  Switch(9);
  EXPECT_TRUE(Stable(9, 0, 3000)) << tracker_.error();
  EXPECT_EQ(tracker_.bytes_verified(), 9000u);
  EXPECT_EQ(tracker_.segments(), 2u);
}

TEST_F(SegmentTrackerTest, RefusesFaultsOfAStableStream) {
  struct Case {
    const char* what;
    std::uint16_t program;
    std::uint64_t offset;
  };
  // Only PAT and PMT carry the program number: packet 100 starts at 18800.
  for (const Case& c : {Case{"gap", 7, 18801}, Case{"repeat", 7, 17800}, Case{"restart", 7, 0},
                        Case{"foreign stream", 8, 18800}}) {
    SwitchLog log;
    SegmentTracker tracker(log);
    log.Begin(7);
    log.End();
    const auto first = StreamBytes(7, 0, 18800);
    ASSERT_TRUE(tracker.Accept(2, 2, first.data(), first.size()));
    const auto bad = StreamBytes(c.program, c.offset, 1000);
    EXPECT_FALSE(tracker.Accept(2, 2, bad.data(), bad.size())) << c.what;
  }
}

TEST_F(SegmentTrackerTest, RefusesDataOnceClosedOrOfTheOldChannel) {
  Switch(7);
  ASSERT_TRUE(Stable(7, 0, 5000));
  Switch(SwitchLog::kClosed);
  EXPECT_FALSE(Stable(7, 5000, 100));

  SwitchLog log;
  SegmentTracker tracker(log);
  log.Begin(7);
  log.End();
  const auto first = StreamBytes(7, 0, 5000);
  ASSERT_TRUE(tracker.Accept(2, 2, first.data(), first.size()));
  log.Begin(9);
  log.End();
  // The switch to 9 was complete before the read began: 7's bytes are stale.
  const auto stale = StreamBytes(7, 5000, 100);
  EXPECT_FALSE(tracker.Accept(4, 4, stale.data(), stale.size()));
}

TEST_F(SegmentTrackerTest, ReadsAcrossASwitchMayBeEitherStream) {
  Switch(7);
  ASSERT_TRUE(Stable(7, 0, 5000));
  log_.Begin(9);  // under way: generation 3
  const auto old_bytes = StreamBytes(7, 5000, 1000);
  EXPECT_TRUE(tracker_.Accept(3, 3, old_bytes.data(), old_bytes.size()));
  const auto new_bytes = StreamBytes(9, 0, 1000);
  EXPECT_TRUE(tracker_.Accept(3, 3, new_bytes.data(), new_bytes.size())) << tracker_.error();
  log_.End();
  // Once the new stream was seen, the old one cannot come back.
  const auto late = StreamBytes(7, 6000, 1000);
  EXPECT_FALSE(tracker_.Accept(4, 4, late.data(), late.size()));
  const auto garbage = std::vector<std::uint8_t>(500, 0x47);
  EXPECT_FALSE(tracker_.Accept(3, 4, garbage.data(), garbage.size()));
}

// Two selections of the same channel in a row: a read that raced the second
// may have delivered the first loader's start, and the second loader then
// starts again from offset 0. A restart without that race stays a fault.
TEST_F(SegmentTrackerTest, ARaceBetweenTwoSelectionsOfOneChannelMayRestartIt) {
  Switch(7);
  log_.Begin(7);  // under way: generation 3
  const auto start = StreamBytes(7, 0, 5000);
  ASSERT_TRUE(tracker_.Accept(2, 3, start.data(), start.size()));
  log_.End();
  EXPECT_TRUE(Stable(7, 0, 5000)) << tracker_.error();
  EXPECT_TRUE(Stable(7, 5000, 1000));
  EXPECT_FALSE(Stable(7, 0, 1000));
}

}  // namespace
