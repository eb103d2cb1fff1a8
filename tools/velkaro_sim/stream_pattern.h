#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velkaro_sim {

// The stream is a deterministic function of (program_number, byte offset): 188-byte TS packets.
// Packet n (n = offset / 188): n % 100 == 0 is a PAT (PID 0) and n % 100 == 1 a PMT (PID 0x1000)
// for the program number, listing one video stream (stream type 0x02, PID 0x100, PCR PID 0x100).
// All other packets are PID 0x100 without payload_unit_start or adaptation field, and carry 184
// payload bytes: the 8-byte big-endian n, then at payload index i (8..183) the byte
// (n * 31 + i) & 0xff. Continuity counters count per PID mod 16; PAT and PMT carry one section
// each, with its MPEG-2 CRC32, and are stuffed with 0xff. Because n is in every video packet, any
// loss, repetition or reordering of a packet is visible to a receiver.
constexpr std::size_t kPacketSize = 188;
constexpr std::uint16_t kPmtPid = 0x1000;
constexpr std::uint16_t kVideoPid = 0x100;
constexpr std::uint16_t kTransportStreamId = 1;

void FillStream(std::uint16_t program_number, std::uint64_t offset, std::uint8_t* out,
                std::size_t size);

// MPEG-2 CRC32 (polynomial 0x04C11DB7, initial 0xffffffff, no reflection, no final xor); over a
// whole section including its CRC it yields 0.
std::uint32_t MpegCrc32(const std::uint8_t* data, std::size_t size);

// Checks a received byte sequence against FillStream from offset 0: every byte once and in order.
class StreamVerifier {
 public:
  explicit StreamVerifier(std::uint16_t program_number);
  void Feed(const std::uint8_t* data, std::size_t size);
  std::uint64_t bytes() const { return bytes_; }
  bool ok() const { return error_.empty(); }
  std::string error() const { return error_; }

 private:
  void Refill();

  std::uint16_t program_number_;
  std::uint64_t bytes_ = 0;
  // Expected bytes for [window_offset_, window_offset_ + window_.size()).
  std::vector<std::uint8_t> window_;
  std::uint64_t window_offset_ = 0;
  std::string error_;
};

}  // namespace velkaro_sim
