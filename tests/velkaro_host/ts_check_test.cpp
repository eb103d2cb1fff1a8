#include "ts_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "stream_loader/block_size.h"
#include "ts_fixture.h"
#include "velkaro_sim/stream_pattern.h"

namespace {

ts_check::Report CheckInPieces(const std::vector<std::uint8_t>& bytes, std::size_t piece,
                               const std::vector<std::uint64_t>& seams = {},
                               ts_check::SeamSource source = ts_check::SeamSource::kMarks) {
  ts_check::TsChecker checker(source);
  for (const auto seam : seams) checker.MarkSeam(seam);
  for (std::size_t offset = 0; offset < bytes.size(); offset += piece) {
    checker.Feed(bytes.data() + offset, std::min(piece, bytes.size() - offset));
  }
  return checker.report();
}

// Starts at stream offset 0, so two calls with the same program give streams whose counters both
// begin afresh. The seam test joins two such streams to imitate a reconnection.
std::vector<std::uint8_t> Pattern(std::uint16_t program, std::size_t packets) {
  std::vector<std::uint8_t> bytes(packets * ts_check::kPacketSize);
  velkaro_sim::FillStream(program, 0, bytes.data(), bytes.size());
  return bytes;
}

// The fixture's faults are found exactly, whatever the piece size the stream
// arrives in: packet boundaries across pieces must not create or hide errors.
TEST(TsCheck, FindsTheKnownContinuityErrorsInAnyPieceSize) {
  const auto fixture = fixture::MakeContinuityFixture();
  // Size 1 splits every field, 7 and 500 drift against the packet boundaries, 188 matches them,
  // and the last size delivers everything at once.
  for (std::size_t piece :
       {std::size_t{1}, std::size_t{7}, std::size_t{188}, std::size_t{500}, fixture.bytes.size()}) {
    SCOPED_TRACE("piece size " + std::to_string(piece));
    const auto report = CheckInPieces(fixture.bytes, piece);
    EXPECT_EQ(report.packets, fixture.packets);
    EXPECT_EQ(report.sync_losses, 0u);
    EXPECT_EQ(report.continuity_errors, fixture.errors.size());
    EXPECT_EQ(report.duplicate_packets, fixture.duplicates);
    ASSERT_EQ(report.first_continuity_errors.size(), fixture.errors.size());
    for (std::size_t i = 0; i < fixture.errors.size(); ++i) {
      EXPECT_EQ(report.first_continuity_errors[i].packet_index, fixture.errors[i].packet_index);
      EXPECT_EQ(report.first_continuity_errors[i].pid, fixture.errors[i].pid);
      EXPECT_EQ(report.first_continuity_errors[i].expected, fixture.errors[i].expected);
      EXPECT_EQ(report.first_continuity_errors[i].got, fixture.errors[i].got);
    }
    EXPECT_EQ(report.packets_by_pid.at(0x100), 21u);
    EXPECT_EQ(report.packets_by_pid.at(0x200), 5u);
    EXPECT_FALSE(report.ok());
    EXPECT_EQ(report.Problems(), std::vector<std::string>{"3 continuity-counter errors"});
  }
}

TEST(TsCheck, PassesTheSimulatorPatternAndDecodesItsTables) {
  const auto report = CheckInPieces(Pattern(1024, 1000), kBlockSize);
  EXPECT_TRUE(report.ok()) << ts_check::FormatReport(report);
  EXPECT_EQ(report.packets, 1000u);
  // The pattern repeats its tables every 100 packets, which makes 10 of each in 1,000.
  EXPECT_EQ(report.pat_sections, 10u);
  EXPECT_EQ(report.pmt_sections, 10u);
  EXPECT_EQ(report.crc_errors, 0u);
  ASSERT_EQ(report.programs.count(1024), 1u);
  const auto& program = report.programs.at(1024);
  EXPECT_EQ(program.pmt_pid, 0x1000);
  EXPECT_TRUE(program.pmt_seen);
  EXPECT_EQ(program.pcr_pid, 0x100);
  ASSERT_EQ(program.streams.size(), 1u);
  EXPECT_EQ(program.streams[0].pid, 0x100);
  EXPECT_EQ(program.streams[0].stream_type, 0x02);
}

TEST(TsCheck, ResynchronisesAfterGarbageThatContainsSyncBytes) {
  auto bytes = Pattern(7, 300);
  // 0x47 bytes in the garbage must not be taken for a boundary.
  const std::vector<std::uint8_t> garbage = {0x00, 0x47, 0x12, 0x47, 0x47, 0x99, 0x47};
  // The 7 bytes go between packets 149 and 150, so no packet is damaged: all 300 must still be
  // counted, and the counters must run on across the gap.
  bytes.insert(bytes.begin() + 150 * ts_check::kPacketSize, garbage.begin(), garbage.end());
  for (std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
    const auto report = CheckInPieces(bytes, piece);
    EXPECT_EQ(report.sync_losses, 1u);
    EXPECT_EQ(report.skipped_bytes, garbage.size());
    EXPECT_EQ(report.packets, 300u);
    EXPECT_EQ(report.continuity_errors, 0u);
    EXPECT_EQ(report.Problems(), std::vector<std::string>{"1 sync losses"});
  }
}

TEST(TsCheck, ReportsMissingTablesBadCrcAndTransportErrors) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> problems;
  };
  // Each input has one defect, so the lists below show which problems follow from it. A bad CRC in
  // the only PMT also yields "no PMT", because a section that fails its CRC does not count as
  // seen.
  auto without_tables = fixture::Packet(0x100, 0);
  auto pmt_missing = fixture::PatAndPmt(1);
  pmt_missing.resize(ts_check::kPacketSize);  // PAT only
  auto bad_crc = Pattern(1, 2);
  bad_crc[ts_check::kPacketSize + 20] ^= 0x01;  // inside the PMT section
  auto error_flag = Pattern(1, 3);
  // The top bit of a packet's second byte is the transport error indicator. It is set in the third
  // packet, after the PAT and PMT, so the tables stay intact.
  error_flag[2 * ts_check::kPacketSize + 1] |= 0x80;
  const std::vector<Case> cases = {
      {"empty", {}, {"no transport-stream packets"}},
      {"no PAT", without_tables, {"no PAT"}},
      {"no PMT", pmt_missing, {"no PMT"}},
      {"bad CRC", bad_crc, {"1 PAT/PMT sections with a bad CRC", "no PMT"}},
      {"transport error", error_flag, {"1 packets with the transport error flag"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CheckInPieces(c.bytes, 100).Problems(), c.problems);
  }
}

// Two streams joined as a reconnection joins them: the second numbers its
// packets afresh. At a marked seam the jumps are no errors; a lost packet after
// it still is, and a torn packet before it is a sync loss all the same.
TEST(TsCheck, CounterJumpsAtAMarkedSeamAreNoErrorsButFaultsAroundItStillAre) {
  // With 700 packets the PAT and the PMT have each been sent 7 times and video fills the other
  // 686, so the next counters would be 7, 7 and 14 (686 modulo 16). All three differ from the
  // restart at 0. A length of 1,600 would bring the PAT back to 0 and hide its jump.
  constexpr std::size_t kFirst = 700;
  constexpr std::uint64_t kSeam = kFirst * ts_check::kPacketSize;
  auto joined = Pattern(1, kFirst);
  const auto second = Pattern(1, 300);
  auto torn = joined;
  joined.insert(joined.end(), second.begin(), second.end());
  torn.insert(torn.end(), joined.begin(), joined.begin() + 100);  // a packet's first 100 bytes
  torn.insert(torn.end(), second.begin(), second.end());
  auto lost_after = joined;
  // Packet 50 of the second stream lies well past its PAT and PMT, so the loss shows up in the
  // video counter and cannot be taken for a jump at the seam.
  const auto lost_at = lost_after.begin() + (kFirst + 50) * ts_check::kPacketSize;
  lost_after.erase(lost_at, lost_at + ts_check::kPacketSize);  // a video packet

  struct Case {
    const char* name;
    // A reference, so the buffers must outlive the table; that is why one_stream is a named
    // variable.
    const std::vector<std::uint8_t>& bytes;
    std::vector<std::uint64_t> seams;
    std::uint64_t seams_passed, seam_jumps, continuity_errors, sync_losses;
  };
  const auto one_stream = Pattern(1, 1000);
  const std::vector<Case> cases = {
      // PAT, PMT and video each restart at 0.
      {"unmarked", joined, {}, 0, 0, 3, 0},
      {"marked", joined, {kSeam}, 1, 3, 0, 0},
      {"marked, a packet lost after", lost_after, {kSeam}, 1, 3, 1, 0},
      // The torn piece and the second stream's first 88 bytes read as a PAT packet
      // of the first stream, out of turn; finding the sync again costs the
      // second stream's PAT, so two jumps are left at the seam.
      {"torn at the seam", torn, {kSeam + 100}, 1, 2, 1, 1},
      {"marked where the stream runs on", one_stream, {kSeam}, 1, 0, 0, 0},
      {"marked past the end", joined, {kSeam, 2 * kSeam}, 1, 3, 0, 0},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", piece size " + std::to_string(piece));
      const auto report = CheckInPieces(c.bytes, piece, c.seams);
      EXPECT_EQ(report.seams, c.seams_passed);
      EXPECT_EQ(report.seam_jumps, c.seam_jumps);
      EXPECT_EQ(report.continuity_errors, c.continuity_errors);
      EXPECT_EQ(report.sync_losses, c.sync_losses);
      // Jumps at a seam do not enter into ok(). The case marked past the end expects one seam,
      // since the offset of packet 1,400 is never reached in 1,000 packets.
      EXPECT_EQ(report.ok(), c.continuity_errors == 0 && c.sync_losses == 0)
          << ts_check::FormatReport(report);
    }
  }
  const auto marked = CheckInPieces(joined, 4096, {kSeam});
  ASSERT_EQ(marked.first_seam_jumps.size(), 3u);
  EXPECT_EQ(marked.first_seam_jumps[0].packet_index, kFirst);
  EXPECT_NE(ts_check::FormatReport(marked).find(
                "  seams       1 where a new transfer began: 3 counter jumps there, not counted as "
                "errors\n              packet 700 PID 0x0000: counter 0, expected 7\n"),
            std::string::npos)
      << ts_check::FormatReport(marked);
}

// A multiplex of several PIDs in a fixed cycle, each counting on, as a
// broadcast carries video, audio and tables.
class Mux {
 public:
  explicit Mux(std::vector<std::uint16_t> cycle) : cycle_(std::move(cycle)) {}

  // The next packets of the cycle.
  Mux& Run(std::size_t packets) {
    for (std::size_t i = 0; i < packets; ++i) Add(cycle_[position_++ % cycle_.size()]);
    return *this;
  }
  Mux& Add(std::uint16_t pid) {
    const auto packet = fixture::Packet(pid, counters_[pid]++ & 0x0F);
    bytes_.insert(bytes_.end(), packet.begin(), packet.end());
    return *this;
  }
  // The PID's next packet is lost.
  Mux& Lose(std::uint16_t pid) {
    ++counters_[pid];
    return *this;
  }
  // A new transfer from a fresh tuner: the cycle starts over and every PID
  // counts from a value of its own, none in order, except those continuing.
  Mux& Restart(const std::set<std::uint16_t>& continuing = {}) {
    position_ = 0;
    int k = 0;
    for (auto& [pid, counter] : counters_) {
      if (!continuing.count(pid)) counter = static_cast<std::uint8_t>(counter + 7 + k++);
    }
    return *this;
  }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint16_t> cycle_;
  std::size_t position_ = 0;
  std::map<std::uint16_t, std::uint8_t> counters_;
  std::vector<std::uint8_t> bytes_;
};

// A file has no marks: at a seam every PID restarts at once, while a lost
// packet breaks one PID. What must hold on both sides of that line.
TEST(TsCheck, SeamsAreFoundFromTheCountersAndLossesStayErrors) {
  const std::vector<std::uint16_t> cycle = {0x0000, 0x1000, 0x100, 0x110, 0x100,
                                            0x120,  0x100,  0x130, 0x100};
  auto mux = [&] { return Mux(cycle); };
  auto simulator_seam = Pattern(1, 700);
  const auto second = Pattern(1, 300);
  simulator_seam.insert(simulator_seam.end(), second.begin(), second.end());
  constexpr std::size_t kWindow = ts_check::TsChecker::kSeamWindowPackets;

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint64_t seams, seam_jumps, continuity_errors;
  };
  const std::vector<Case> cases = {
      // PAT, PMT and video restart at 0, as the simulator's streams do.
      {"the simulator's seam", simulator_seam, 1, 3, 0},
      {"a fresh tuner's seam", mux().Run(900).Restart().Run(900).bytes(), 1, 6, 0},
      {"a seam where one PID goes on by chance", mux().Run(900).Restart({0x120}).Run(900).bytes(),
       1, 5, 0},
      {"two seams", mux().Run(900).Restart().Run(900).Restart().Run(900).bytes(), 2, 12, 0},
      // A PID heard of only every few seconds comes again long after the window.
      {"a seam with a rare PID",
       mux().Add(0x140).Run(900).Restart().Run(kWindow + 100).Add(0x140).bytes(), 1, 7, 0},
      {"one lost packet", mux().Run(1500).Lose(0x110).Run(1500).bytes(), 0, 0, 1},
      {"two losses far apart",
       mux().Run(1000).Lose(0x110).Run(kWindow + 100).Lose(0x100).Run(500).bytes(), 0, 0, 2},
      // Two of six PIDs are not most of them.
      {"two PIDs lose a packet together", mux().Run(1000).Lose(0x110).Lose(0x120).Run(500).bytes(),
       0, 0, 2},
      // Video breaks a second time before the PID 0x130 has restarted: no clean seam.
      {"a seam with a loss inside it", mux().Run(900).Restart().Run(4).Lose(0x100).Run(900).bytes(),
       0, 0, 7},
      {"a seam, then a loss past its window",
       mux().Run(900).Restart().Run(kWindow + 100).Lose(0x110).Run(500).bytes(), 1, 6, 1},
  };
  for (const auto& c : cases) {
    for (std::size_t piece : {std::size_t{1000}, std::size_t{65536}}) {
      SCOPED_TRACE(std::string(c.name) + ", piece size " + std::to_string(piece));
      const auto report = CheckInPieces(c.bytes, piece, {}, ts_check::SeamSource::kCounters);
      EXPECT_EQ(report.seams, c.seams);
      EXPECT_EQ(report.seam_jumps, c.seam_jumps);
      EXPECT_EQ(report.continuity_errors, c.continuity_errors);
      EXPECT_EQ(report.seams_from_counters, c.seams > 0);
    }
  }
  // The seams' line says how they were found.
  const auto report = CheckInPieces(simulator_seam, 4096, {}, ts_check::SeamSource::kCounters);
  EXPECT_TRUE(report.ok()) << ts_check::FormatReport(report);
  EXPECT_NE(ts_check::FormatReport(report).find(
                "  seams       1 where a new transfer began (every PID's counter restarted): 3 "
                "counter jumps there, not counted as errors\n              packet 700 PID 0x0000"),
            std::string::npos)
      << ts_check::FormatReport(report);
  // The known faults of the fixture are faults whichever way seams are learnt.
  EXPECT_EQ(CheckInPieces(fixture::MakeContinuityFixture().bytes, 100, {},
                          ts_check::SeamSource::kCounters)
                .continuity_errors,
            3u);
}

TEST(TsCheck, AnUnfinishedLastPacketIsReportedButNoFault) {
  auto bytes = Pattern(1, 10);
  // 1,880 bytes less 50 leave 1,830: nine packets take 1,692 and 138 remain.
  bytes.resize(bytes.size() - 50);
  const auto report = CheckInPieces(bytes, 1000);
  EXPECT_EQ(report.packets, 9u);
  EXPECT_EQ(report.trailing_bytes, 138u);
  EXPECT_TRUE(report.ok());
  EXPECT_EQ(ts_check::ReportToJson(report)["trailing_bytes"], 138);
}

}  // namespace
