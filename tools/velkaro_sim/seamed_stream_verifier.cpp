/*
 * Checks received bytes against the generated pattern of one program. Feed cuts the input into
 * packets and passes them to Judge, which first tries the current connection's next packet and
 * then a new connection's start. The last count in connection_packets_ is both a tally and the
 * position expected next. The first error stops all further judging.
 */
#include "velkaro_sim/seamed_stream_verifier.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace velkaro_sim {
namespace {

constexpr std::size_t kWindowPackets = 512;

}  // namespace

SeamedStreamVerifier::SeamedStreamVerifier(std::uint16_t program_number)
    : program_number_(program_number) {
  FillStream(program_number_, 0, start_.data(), start_.size());
}

bool SeamedStreamVerifier::IsPacket(std::uint64_t n, const std::uint8_t* packet) {
  // Packets that follow in order regenerate the pattern once per 512; a seam sends n back near 0
  // and refills the window unless it still covers n.
  if (window_.empty() || n < window_first_ || n >= window_first_ + kWindowPackets) {
    window_.resize(kWindowPackets * kPacketSize);
    window_first_ = n;
    FillStream(program_number_, n * kPacketSize, window_.data(), window_.size());
  }
  return std::memcmp(window_.data() + (n - window_first_) * kPacketSize, packet, kPacketSize) == 0;
}

bool SeamedStreamVerifier::IsStart(std::uint64_t n, const std::uint8_t* packet) const {
  return std::memcmp(start_.data() + n * kPacketSize, packet, kPacketSize) == 0;
}

void SeamedStreamVerifier::Judge(const std::uint8_t* packet) {
  std::uint64_t& taken = connection_packets_.back();
  const std::uint64_t at = packets_judged_++;
  if (IsPacket(taken, packet)) {
    ++taken;
    return;
  }
  if (IsStart(0, packet)) {
    connection_packets_.push_back(1);
    return;
  }
  // The new connection may have begun two packets back, where this one's stream had the same
  // PAT and PMT as every stream's first two packets.
  if (taken > 2 && IsStart(2, packet)) {
    // After 1,602 packets the last two, 1600 and 1601, equal packets 0 and 1. They move to the new
    // connection: the old count drops to 1600 and the new one starts at 3, this packet included.
    std::array<std::uint8_t, 2 * kPacketSize> before;
    FillStream(program_number_, (taken - 2) * kPacketSize, before.data(), before.size());
    if (std::memcmp(before.data(), start_.data(), before.size()) == 0) {
      // Must come before push_back, which may reallocate the vector and leave taken dangling.
      taken -= 2;
      connection_packets_.push_back(3);
      return;
    }
  }
  char text[200];
  std::snprintf(text, sizeof text,
                "packet at byte %llu (connection %zu, after its packet %llu): %s",
                static_cast<unsigned long long>(at) * kPacketSize, connection_packets_.size(),
                static_cast<unsigned long long>(taken),
                packet[0] != 0x47 ? "no sync byte, a torn packet or lost bytes"
                                  : "neither the connection's next packet nor a new one's first");
  error_ = text;
}

void SeamedStreamVerifier::Feed(const std::uint8_t* data, std::size_t size) {
  bytes_ += size;
  while (size > 0 && ok()) {
    // Bytes are copied only for a packet split across calls; whole packets are judged in place.
    if (partial_size_ > 0 || size < kPacketSize) {
      const std::size_t count = std::min(size, kPacketSize - partial_size_);
      std::memcpy(partial_.data() + partial_size_, data, count);
      partial_size_ += count;
      data += count;
      size -= count;
      if (partial_size_ < kPacketSize) return;
      partial_size_ = 0;
      Judge(partial_.data());
      continue;
    }
    Judge(data);
    data += kPacketSize;
    size -= kPacketSize;
  }
}

}  // namespace velkaro_sim
