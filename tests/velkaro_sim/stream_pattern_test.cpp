/*
 * Checks the generated transport stream byte by byte, then the verifier that compares received
 * bytes with it. Stream fills a buffer through FillStream for one program, while Pid and Section
 * take packets apart by hand, so the layout is judged independently of the generator. The verifier
 * tests feed that same output, intact or damaged, to StreamVerifier.
 */
#include "velkaro_sim/stream_pattern.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace velkaro_sim {
namespace {

constexpr std::uint16_t kProgram = 1024;

std::vector<std::uint8_t> Stream(std::uint64_t offset, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  FillStream(kProgram, offset, bytes.data(), bytes.size());
  return bytes;
}

int Pid(const std::uint8_t* p) { return ((p[1] & 0x1f) << 8) | p[2]; }

// The section a packet with payload_unit_start carries, up to and including its CRC.
std::vector<std::uint8_t> Section(const std::uint8_t* p) {
  // Four header bytes and the pointer field come first; the pointer in p[4] tells how many more
  // bytes to skip, so with 0 the section starts at byte 5.
  const std::uint8_t* s = p + 5 + p[4];
  // The 12-bit length counts only what follows it, so the three bytes up to its end are added.
  const std::size_t length = 3 + (((s[1] & 0x0f) << 8) | s[2]);
  return {s, s + length};
}

TEST(StreamPattern, PsiSectionsAreValidAndDescribeTheVideoStream) {
  const auto bytes = Stream(0, 2 * kPacketSize);
  const std::uint8_t* pat = bytes.data();
  const std::uint8_t* pmt = bytes.data() + kPacketSize;
  ASSERT_EQ(pat[0], 0x47);
  EXPECT_EQ(Pid(pat), 0);
  EXPECT_TRUE(pat[1] & 0x40);
  const auto pat_section = Section(pat);
  // Running the CRC over a section together with its stored CRC leaves zero when the two agree.
  EXPECT_EQ(MpegCrc32(pat_section.data(), pat_section.size()), 0u);
  EXPECT_EQ(pat_section[0], 0x00);
  EXPECT_EQ((pat_section[8] << 8) | pat_section[9], kProgram);
  EXPECT_EQ(((pat_section[10] & 0x1f) << 8) | pat_section[11], kPmtPid);
  for (std::size_t i = 5 + pat_section.size(); i < kPacketSize; ++i) ASSERT_EQ(pat[i], 0xff) << i;

  ASSERT_EQ(pmt[0], 0x47);
  EXPECT_EQ(Pid(pmt), kPmtPid);
  const auto pmt_section = Section(pmt);
  EXPECT_EQ(MpegCrc32(pmt_section.data(), pmt_section.size()), 0u);
  EXPECT_EQ(pmt_section[0], 0x02);
  EXPECT_EQ((pmt_section[3] << 8) | pmt_section[4], kProgram);
  EXPECT_EQ(((pmt_section[8] & 0x1f) << 8) | pmt_section[9], kVideoPid);  // PCR PID
  EXPECT_EQ(pmt_section[12], 0x02);
  EXPECT_EQ(((pmt_section[13] & 0x1f) << 8) | pmt_section[14], kVideoPid);
}

TEST(StreamPattern, PacketLayoutAndContinuityCountersHoldAcrossCycles) {
  // Seventeen cycles of 100 packets, one more than the 16 counter values, so even the PAT and PMT
  // counters, which advance once a cycle, wrap round.
  constexpr std::size_t kPackets = 1700;
  const auto bytes = Stream(0, kPackets * kPacketSize);
  std::map<int, int> last_counter;
  std::map<int, int> packets_per_pid;
  for (std::size_t n = 0; n < kPackets; ++n) {
    const std::uint8_t* p = bytes.data() + n * kPacketSize;
    ASSERT_EQ(p[0], 0x47) << n;
    const int pid = Pid(p);
    ASSERT_EQ(pid, n % 100 == 0 ? 0 : n % 100 == 1 ? kPmtPid : kVideoPid) << n;
    ASSERT_EQ(p[3] & 0x30, 0x10) << n;  // payload only
    const int counter = p[3] & 0x0f;
    if (last_counter.count(pid)) {
      ASSERT_EQ(counter, (last_counter[pid] + 1) % 16) << n;
    }
    last_counter[pid] = counter;
    ++packets_per_pid[pid];
    if (pid != kVideoPid) continue;
    ASSERT_EQ(p[1] & 0x40, 0) << n;
    // The payload opens with the packet's index in the whole stream, big-endian, with PAT and PMT
    // packets counted too.
    std::uint64_t index = 0;
    for (int i = 0; i < 8; ++i) index = index << 8 | p[4 + i];
    ASSERT_EQ(index, n);
    // For n = 2 and i = 8 this is 62 + 8 = 70; neighbouring bytes differ by one, which exposes a
    // shift.
    for (std::size_t i = 8; i < 184; ++i) ASSERT_EQ(p[4 + i], (n * 31 + i) & 0xff) << n << ":" << i;
  }
  EXPECT_EQ(packets_per_pid[0], 17);
  EXPECT_EQ(packets_per_pid[kVideoPid], 17 * 98);
}

TEST(StreamPattern, AnyOffsetAndSizeGiveTheSameBytesAsOneWholeFill) {
  const auto whole = Stream(0, 300 * kPacketSize);
  // {187, 2} straddles a packet boundary; {188 * 99 + 3, 400} starts inside a header, crosses into
  // a new cycle and ends 27 bytes into packet 101.
  for (const auto& [offset, size] : std::vector<std::pair<std::size_t, std::size_t>>{
           {0, 1}, {1, 186}, {187, 2}, {100, 5000}, {188 * 99 + 3, 400}, {188 * 250, 188 * 50}}) {
    const auto part = Stream(offset, size);
    ASSERT_TRUE(std::equal(part.begin(), part.end(), whole.begin() + offset))
        << offset << "+" << size;
  }
}

TEST(StreamVerifier, AcceptsTheStreamInArbitraryPieces) {
  const auto bytes = Stream(0, 2'000'000);
  StreamVerifier verifier(kProgram);
  std::size_t at = 0;
  for (std::size_t piece = 1; at < bytes.size(); piece = piece * 7 % 100'003 + 1) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    verifier.Feed(bytes.data() + at, n);
    at += n;
  }
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_EQ(verifier.bytes(), bytes.size());
}

TEST(StreamVerifier, CatchesDroppedDuplicatedAndAlteredBytes) {
  const auto good = Stream(0, 200'000);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases = {{"dropped", good}, {"duplicated", good}, {"altered", good}};
  // Byte 150,001 lies in the payload of video packet 797, past the first 100,000 bytes, so the
  // first Feed still sees good data in each case.
  cases[0].bytes.erase(cases[0].bytes.begin() + 150'001);
  cases[1].bytes.insert(cases[1].bytes.begin() + 150'001, good[150'001]);
  cases[2].bytes[150'001] ^= 0x01;
  for (const Case& c : cases) {
    StreamVerifier verifier(kProgram);
    verifier.Feed(c.bytes.data(), 100'000);
    EXPECT_TRUE(verifier.ok()) << c.name;
    verifier.Feed(c.bytes.data() + 100'000, c.bytes.size() - 100'000);
    EXPECT_FALSE(verifier.ok()) << c.name;
    EXPECT_NE(verifier.error().find("offset"), std::string::npos) << verifier.error();
  }
  // The PAT carries the program number, so another program's stream already differs in its first
  // packet.
  StreamVerifier other_program(kProgram + 1);
  other_program.Feed(good.data(), good.size());
  EXPECT_FALSE(other_program.ok());
}

}  // namespace
}  // namespace velkaro_sim
