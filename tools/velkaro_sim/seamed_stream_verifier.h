#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "velkaro_sim/stream_pattern.h"

namespace velkaro_sim {

// Checks the stream a client hands on when it asks again after a broken transfer: whole packets
// of one connection's stream, then whole packets of the next connection's stream from its offset
// 0, and so on, as the simulator starts every connection at offset 0. A new connection may begin
// only at a packet boundary (a seam); a torn packet, a gap or a repeat inside one connection, a
// start anywhere but offset 0, and another program's packets are errors.
//
// Packets 0 and 1 (PAT and PMT with continuity 0) recur unchanged every 1,600 packets, so a
// connection that brought nothing but those two before the next seam is not told apart from the
// continuation: it is counted as part of the connection before it.
class SeamedStreamVerifier {
 public:
  explicit SeamedStreamVerifier(std::uint16_t program_number);
  void Feed(const std::uint8_t* data, std::size_t size);

  // Every byte fed; those of an unfinished last packet are judged once it is complete.
  std::uint64_t bytes() const { return bytes_; }
  std::size_t seams() const { return connection_packets_.size() - 1; }
  // The whole packets taken from each connection so far, in order.
  const std::vector<std::uint64_t>& connection_packets() const { return connection_packets_; }
  bool ok() const { return error_.empty(); }
  std::string error() const { return error_; }

 private:
  void Judge(const std::uint8_t* packet);
  bool IsPacket(std::uint64_t n, const std::uint8_t* packet);
  bool IsStart(std::uint64_t n, const std::uint8_t* packet) const;

  std::uint16_t program_number_;
  std::uint64_t bytes_ = 0;
  std::uint64_t packets_judged_ = 0;
  std::array<std::uint8_t, kPacketSize> partial_{};
  std::size_t partial_size_ = 0;
  // The first three packets of every connection, and a window of the current one's packets
  // [window_first_, window_first_ + window_.size() / kPacketSize).
  std::array<std::uint8_t, 3 * kPacketSize> start_{};
  std::vector<std::uint8_t> window_;
  std::uint64_t window_first_ = 0;
  std::vector<std::uint64_t> connection_packets_{0};
  std::string error_;
};

}  // namespace velkaro_sim
