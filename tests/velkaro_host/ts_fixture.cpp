/*
 * Builds transport stream bytes with known contents for tests of the stream checker. The tables
 * come from the simulator's pattern, single packets are written by hand, and one longer stream is
 * put together from both. Each expected counter error is recorded right beside the packet that
 * causes it, under that packet's index from the start of the stream. PAT and PMT take indexes 0
 * and 1, so a packet added or removed shifts every index after it.
 */
#include "ts_fixture.h"

#include "velkaro_sim/stream_pattern.h"

namespace fixture {

std::vector<std::uint8_t> PatAndPmt(std::uint16_t program_number) {
  std::vector<std::uint8_t> bytes(2 * ts_check::kPacketSize);
  velkaro_sim::FillStream(program_number, 0, bytes.data(), bytes.size());
  return bytes;
}

std::vector<std::uint8_t> Packet(std::uint16_t pid, std::uint8_t counter, Adaptation adaptation) {
  std::vector<std::uint8_t> packet(ts_check::kPacketSize, 0xFF);
  packet[0] = ts_check::kSyncByte;
  // The PID has 13 bits, so 0x1FFF is the limit; higher bits would land in the header flags that
  // share this byte.
  packet[1] = static_cast<std::uint8_t>(pid >> 8);
  packet[2] = static_cast<std::uint8_t>(pid);
  const std::uint8_t control = adaptation == Adaptation::kNone             ? 0x10
                               : adaptation == Adaptation::kOnlyAdaptation ? 0x20
                                                                           : 0x30;
  packet[3] = static_cast<std::uint8_t>(control | (counter & 0x0F));
  if (adaptation == Adaptation::kOnlyAdaptation) {
    // The length leaves out the 4 header bytes and itself: 188 - 4 - 1 = 183, which fills the
    // packet and leaves no payload.
    packet[4] = 183;
    packet[5] = 0x00;
  } else if (adaptation == Adaptation::kDiscontinuity) {
    // Length 1 covers just the flags byte, so the payload starts at packet[6].
    packet[4] = 1;
    packet[5] = 0x80;
  }
  return packet;
}

ContinuityFixture MakeContinuityFixture() {
  ContinuityFixture fixture;
  fixture.bytes = PatAndPmt(1);
  auto add = [&](std::uint16_t pid, std::uint8_t counter,
                 Adaptation adaptation = Adaptation::kNone) {
    const auto packet = Packet(pid, counter, adaptation);
    fixture.bytes.insert(fixture.bytes.end(), packet.begin(), packet.end());
  };
  for (std::uint8_t cc : {0, 1, 2, 3}) add(0x100, cc);
  add(0x100, 5);  // packet 6: one lost
  // The fields are packet index, PID, expected counter and found counter. After this the count
  // goes on from the found value, so the next packet, 6, is in order.
  fixture.errors.push_back({6, 0x100, 4, 5});
  add(0x100, 6);
  add(0x100, 6);  // a repeat, allowed once
  fixture.duplicates = 1;
  add(0x100, 6, Adaptation::kOnlyAdaptation);  // no payload: the counter stays
  for (std::uint8_t cc = 7; cc < 16; ++cc) add(0x100, cc);
  add(0x100, 0);                              // wraps around: fine
  add(0x100, 9, Adaptation::kDiscontinuity);  // flagged jump: fine
  add(0x100, 10);
  add(0x100, 8);  // packet 22: goes backwards
  fixture.errors.push_back({22, 0x100, 11, 8});
  for (std::uint8_t cc : {0, 1, 2}) add(0x200, cc);
  add(0x200, 0);  // packet 26: restarts
  fixture.errors.push_back({26, 0x200, 3, 0});
  add(0x200, 1);
  fixture.packets = fixture.bytes.size() / ts_check::kPacketSize;
  return fixture;
}

}  // namespace fixture
