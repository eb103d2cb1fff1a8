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

// With reconnection a selection's stream is connections joined at packet
// boundaries, each from offset 0; what the driver must never hand on stays
// refused: torn packets, gaps and repeats inside a connection, and any data a
// completed switch or a close has made stale.
std::vector<std::uint8_t> Packets(std::uint16_t program, std::uint64_t first, std::uint64_t count) {
  return StreamBytes(program, first * velkaro_sim::kPacketSize, count * velkaro_sim::kPacketSize);
}

std::vector<std::uint8_t> Join(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct SeamedTracker {
  void Switch(int program) {
    log.Begin(program);
    log.End();
  }
  bool Read(const std::vector<std::uint8_t>& bytes) {
    return tracker.Accept(log.generation(), log.generation(), bytes.data(), bytes.size());
  }

  SwitchLog log;
  SegmentTracker tracker{log, SegmentTracker::Seams::kAllowed};
};

TEST(SeamedSegmentTracker, JoinsReconnectionsInsideASelection) {
  SeamedTracker t;
  t.Switch(7);
  EXPECT_TRUE(t.Read(Packets(7, 0, 150)));
  // One read may carry a connection's last packets and the next one's first.
  EXPECT_TRUE(t.Read(Join(Packets(7, 150, 20), Packets(7, 0, 40)))) << t.tracker.error();
  // Past packet 1600, where the PAT and PMT equal a stream's first two packets.
  EXPECT_TRUE(t.Read(Packets(7, 40, 1700))) << t.tracker.error();
  EXPECT_TRUE(t.Read(Packets(7, 0, 10))) << t.tracker.error();
  EXPECT_EQ(t.tracker.seams(), 2u);
  EXPECT_EQ(t.tracker.segments(), 1u);

  // A completed reselection of the channel starts a stream of its own.
  t.Switch(7);
  EXPECT_TRUE(t.Read(Packets(7, 0, 30))) << t.tracker.error();
  t.Switch(9);
  EXPECT_TRUE(t.Read(Packets(9, 0, 30))) << t.tracker.error();
  EXPECT_EQ(t.tracker.seams(), 2u);
  EXPECT_EQ(t.tracker.segments(), 3u);
  EXPECT_EQ(t.tracker.bytes_verified(), (150 + 60 + 1700 + 10 + 30 + 30) * 188u);
}

TEST(SeamedSegmentTracker, RefusesWhatNoReconnectionExplains) {
  constexpr int kNoSwitch = -2;
  struct Case {
    const char* what;
    int switch_to;  // a switch completed before the read, or kNoSwitch
    std::vector<std::uint8_t> bytes;
  };
  auto torn = Packets(7, 150, 5);
  torn.erase(torn.end() - 100, torn.end());
  const Case cases[] = {
      {"torn packet at a seam", kNoSwitch, Join(torn, Packets(7, 0, 10))},
      {"gap inside a connection", kNoSwitch, Packets(7, 151, 10)},
      {"repeat inside a connection", kNoSwitch, Packets(7, 149, 10)},
      {"connection not from offset 0", kNoSwitch, Join(Packets(7, 150, 5), Packets(7, 3, 10))},
      {"another program's stream", kNoSwitch, Packets(8, 0, 10)},
      {"old connection after a reselection", 7, Packets(7, 150, 10)},
      {"old connection after a switch", 9, Packets(7, 150, 10)},
      {"data after a close", SwitchLog::kClosed, Packets(7, 0, 10)},
  };
  for (const Case& c : cases) {
    SeamedTracker t;
    t.Switch(7);
    ASSERT_TRUE(t.Read(Packets(7, 0, 150)));
    if (c.switch_to != kNoSwitch) t.Switch(c.switch_to);
    EXPECT_FALSE(t.Read(c.bytes)) << c.what;
  }
}

// A read that raced a reselection of the same channel may carry either
// loader's packets; what comes after the reselection decides.
TEST(SeamedSegmentTracker, AReadAcrossAReselectionMayBeEitherStream) {
  for (const bool old_loader : {true, false}) {
    SeamedTracker t;
    t.Switch(7);
    ASSERT_TRUE(t.Read(Packets(7, 0, 150)));
    t.log.Begin(7);  // under way
    const auto raced = old_loader ? Packets(7, 150, 10) : Packets(7, 0, 10);
    const std::uint64_t during = t.log.generation();
    EXPECT_TRUE(t.tracker.Accept(during, during, raced.data(), raced.size())) << old_loader;
    t.log.End();
    EXPECT_TRUE(t.Read(old_loader ? Packets(7, 0, 10) : Packets(7, 10, 10)))
        << old_loader << ": " << t.tracker.error();
    EXPECT_FALSE(t.Read(Packets(7, 160, 10))) << old_loader;
  }
}

}  // namespace
