// Checks received bytes against the server simulator's stream pattern: 188-byte
// packets; packet n is a PAT when n % 100 == 0, a PMT when n % 100 == 1, and
// otherwise PID 0x100 with n as the first 8 payload bytes (big-endian).
#pragma once

#include <cstddef>
#include <cstdint>

namespace wintest {

class TsSequence {
 public:
  // Feeds bytes that continue the stream; false at the first mismatch.
  bool Feed(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
      packet_[fill_++] = data[i];
      if (fill_ == 188) {
        fill_ = 0;
        if (!CheckPacket(next_packet_)) return ok_ = false;
        ++next_packet_;
      }
    }
    return ok_;
  }
  // Re-synchronises after bytes were discarded: the next packet may be any
  // later one; the packet number is taken from the first PID 0x100 packet.
  void Skip() {
    fill_ = 0;
    resync_ = true;
  }
  bool ok() const { return ok_; }
  std::uint64_t packets() const { return next_packet_; }

 private:
  static std::uint16_t Pid(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(((p[1] & 0x1F) << 8) | p[2]);
  }
  static std::uint64_t Number(const std::uint8_t* p) {
    std::uint64_t n = 0;
    for (int i = 0; i < 8; ++i) n = (n << 8) | p[4 + i];
    return n;
  }
  bool CheckPacket(std::uint64_t expected) {
    if (packet_[0] != 0x47) return false;
    const std::uint16_t pid = Pid(packet_);
    if (resync_) {
      if (pid != 0x100) return true;  // tables carry no number; wait for data
      const std::uint64_t n = Number(packet_);
      if (n < expected) return false;
      next_packet_ = n;
      resync_ = false;
      return true;
    }
    const std::uint64_t phase = expected % 100;
    if (phase == 0) return pid == 0;
    if (phase == 1) return pid == 0x1000;
    return pid == 0x100 && Number(packet_) == expected;
  }

  std::uint8_t packet_[188] = {};
  std::size_t fill_ = 0;
  std::uint64_t next_packet_ = 0;
  bool resync_ = false;
  bool ok_ = true;
};

}  // namespace wintest
