/*
 * Tests the verifier that accepts several connections' streams joined end to end, provided each
 * one starts again at offset 0 and is cut at a packet boundary. Streams are generated from the
 * simulator's pattern, joined, and fed in pieces of uneven size. The first test checks the packets
 * counted per connection, the second that each kind of damage is reported.
 */
#include "velkaro_sim/seamed_stream_verifier.h"

#include <gtest/gtest.h>

#include <vector>

namespace velkaro_sim {
namespace {

constexpr std::uint16_t kProgram = 1024;

// `count` whole packets of one connection's stream from its packet `first`.
std::vector<std::uint8_t> Packets(std::uint64_t first, std::uint64_t count,
                                  std::uint16_t program = kProgram) {
  // The pattern is addressed by byte offset, so the packet index is scaled: first = 5 starts at 5
  // * kPacketSize.
  std::vector<std::uint8_t> bytes(count * kPacketSize);
  FillStream(program, first * kPacketSize, bytes.data(), bytes.size());
  return bytes;
}

void Append(std::vector<std::uint8_t>& to, const std::vector<std::uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// Feeds in uneven pieces that cross packet boundaries and seams.
void FeedInPieces(SeamedStreamVerifier& verifier, const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  // Piece sizes run 1, 14, 183, 2380, 30941 and so on. The + 1 keeps a piece from being empty,
  // which would stop the loop from advancing.
  for (std::size_t piece = 1; at < bytes.size(); piece = piece * 13 % 70'001 + 1) {
    const std::size_t n = std::min(piece, bytes.size() - at);
    verifier.Feed(bytes.data() + at, n);
    at += n;
  }
}

TEST(SeamedStreamVerifier, AcceptsConnectionsThatEachRestartAtOffsetZero) {
  // 1600 ends where the first connection's own PAT and PMT equal a new stream's first two
  // packets; 1601 and 1602 end inside that pair.
  const std::vector<std::vector<std::uint64_t>> cases = {
      {5000},       {1000, 300}, {1600, 300}, {1601, 300},          {1602, 300},
      {3200, 1700}, {1, 300},    {2, 300},    {700, 1000, 1600, 20}};
  for (const std::vector<std::uint64_t>& connections : cases) {
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t count : connections) Append(bytes, Packets(0, count));
    SeamedStreamVerifier verifier(kProgram);
    FeedInPieces(verifier, bytes);
    EXPECT_TRUE(verifier.ok()) << connections[0] << ": " << verifier.error();
    // The last connection is counted although no seam closes it: {1000, 300} gives both counts and
    // one seam.
    EXPECT_EQ(verifier.connection_packets(), connections) << connections[0];
    EXPECT_EQ(verifier.seams(), connections.size() - 1);
    EXPECT_EQ(verifier.bytes(), bytes.size());
  }
}

TEST(SeamedStreamVerifier, RefusesTornPacketsGapsRepeatsAndForeignStreams) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, std::vector<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> bytes;
    for (const auto& part : parts) Append(bytes, part);
    cases.push_back({name, bytes});
  };
  std::vector<std::uint8_t> torn = Packets(0, 1000);
  // Leaves 88 of the last packet's 188 bytes before the next stream begins.
  torn.erase(torn.end() - 100, torn.end());
  add("torn last packet before a seam", {torn, Packets(0, 300)});
  std::vector<std::uint8_t> torn_start = Packets(0, 300);
  // Drops the first half of packet 0, so the new connection begins 94 bytes into a packet.
  torn_start.erase(torn_start.begin(), torn_start.begin() + 94);
  add("new connection not at a packet start", {Packets(0, 1000), torn_start});
  // Packet 500 is missing.
  add("gap inside a connection", {Packets(0, 500), Packets(501, 500)});
  // Packets 1001 to 1599 are missing. Packet 1600 looks like the start of a new stream, so the
  // fault shows only in the packets after the table pair.
  add("gap up to a recurring PAT", {Packets(0, 1001), Packets(1600, 300)});
  // Packet 700 comes twice: as the last of the first part and the first of the second.
  add("repeated packet", {Packets(0, 701), Packets(700, 300)});
  add("restart after offset 0", {Packets(0, 1000), Packets(5, 300)});
  add("another program", {Packets(0, 1000), Packets(0, 300, kProgram + 1)});
  std::vector<std::uint8_t> altered = Packets(0, 2000);
  // Flips a single bit in packet 1500.
  altered[1500 * kPacketSize + 77] ^= 0x10;
  add("altered byte", {altered});
  for (const Case& c : cases) {
    SeamedStreamVerifier verifier(kProgram);
    FeedInPieces(verifier, c.bytes);
    EXPECT_FALSE(verifier.ok()) << c.name;
    EXPECT_NE(verifier.error().find("connection"), std::string::npos) << verifier.error();
    // Bytes are still counted after the first error, so the total matches the whole input.
    EXPECT_EQ(verifier.bytes(), c.bytes.size()) << c.name;
  }
}

}  // namespace
}  // namespace velkaro_sim
