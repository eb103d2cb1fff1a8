#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velkaro_sim/stream_pattern.h"

namespace velkaro_soak {

// The switching thread's record of what it did to one driver object. Switch i
// (i >= 1) moves the generation from 2i-2 through 2i-1 (under way) to 2i
// (done); switch 0 is the start, with no channel. A reader that sees the same
// even generation before and after a read knows which switch's stream it read.
class SwitchLog {
 public:
  static constexpr int kClosed = -1;  // CloseTuner: no stream

  // program is the channel's program number, or kClosed.
  void Begin(int program);
  void End();
  std::uint64_t generation() const { return generation_.load(); }
  int ProgramOf(std::uint64_t switch_index) const;
  std::uint64_t switches() const { return generation_.load() / 2; }

 private:
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex mutex_;
  std::vector<int> programs_{kClosed};
};

// Checks every byte the reader gets against the stream each switch started:
// each channel selection begins its stream at offset 0, and within one stream
// no byte is lost, repeated or reordered.
class SegmentTracker {
 public:
  explicit SegmentTracker(const SwitchLog& log) : log_(log) {}

  // A read's bytes with the generations seen just before and just after it.
  // False (and error() says why) when they fit no stream they could be from.
  bool Accept(std::uint64_t generation_before, std::uint64_t generation_after,
              const std::uint8_t* data, std::size_t size);

  std::uint64_t bytes_verified() const { return bytes_verified_; }
  std::uint64_t segments() const { return segments_; }
  const std::string& error() const { return error_; }

 private:
  bool Fresh(std::uint64_t switch_index, const std::uint8_t* data, std::size_t size);

  const SwitchLog& log_;
  std::optional<velkaro_sim::StreamVerifier> verifier_;
  std::uint64_t switch_index_ = 0;  // the switch whose stream verifier_ follows
  // An earlier candidate switch had the same channel, so the segment's start
  // may have come from that switch's loader.
  bool ambiguous_ = false;
  std::uint64_t bytes_verified_ = 0;
  std::uint64_t segments_ = 0;
  std::string error_;
};

}  // namespace velkaro_soak
