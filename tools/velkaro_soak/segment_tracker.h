#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velkaro_sim/seamed_stream_verifier.h"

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
  // The switch in progress opened no stream (SetChannel refused it): it counts
  // as a close. Before End.
  void Refused();
  void End();
  std::uint64_t generation() const { return generation_.load(); }
  int ProgramOf(std::uint64_t switch_index) const;
  std::uint64_t switches() const { return generation_.load() / 2; }

 private:
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex mutex_;
  std::vector<int> programs_{kClosed};
};

// Checks every byte the reader gets against the streams the switches started.
// A stream is made of connections, each from offset 0 of its channel's
// pattern and joined at packet boundaries; inside one connection no byte is
// lost, repeated or reordered, and no packet is torn. Without seams every
// connection is a selection of its own; with them (a driver that reconnects)
// one selection's stream may be several connections.
//
// A read's bytes come from the loader of a switch in effect at some moment of
// the read, and loaders follow each other: every connection is placed on a
// switch that was a candidate for each read that carried it, never before the
// switch of the connection before it. Data that fits no such switch (an old
// loader's after a selection completed, any after a close) is refused.
class SegmentTracker {
 public:
  enum class Seams { kRefused, kAllowed };

  explicit SegmentTracker(const SwitchLog& log, Seams seams = Seams::kRefused)
      : log_(log), seams_allowed_(seams == Seams::kAllowed) {}

  // A read's bytes with the generations seen just before and just after it.
  // False (and error() says why) when they fit no stream they could be from.
  bool Accept(std::uint64_t generation_before, std::uint64_t generation_after,
              const std::uint8_t* data, std::size_t size);

  std::uint64_t bytes_verified() const { return bytes_verified_; }
  // Selections whose stream was seen.
  std::uint64_t segments() const { return counts_.segments; }
  // Connections joined onto the one before inside a selection's stream. A
  // reselection of the same channel that raced a read may be counted here.
  std::uint64_t seams() const { return counts_.seams; }
  const std::string& error() const { return error_; }

 private:
  // The switches a read may have come from.
  struct Candidates {
    std::uint64_t lowest;
    std::uint64_t highest;
  };
  // The switches the current connection may come from: those with the
  // stream's program from `first` (the earliest that fits every read of it)
  // to `last` (the latest in effect when it began).
  struct Placement {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
  };
  struct Counts {
    std::uint64_t segments = 0;
    std::uint64_t seams = 0;
  };

  bool Continue(Candidates read, const std::uint8_t* data, std::size_t size);
  bool BeginStream(Candidates read, const std::uint8_t* data, std::size_t size);
  // Places the connections `fed` has after a read on switches. The first
  // `known` connections were there before it, the last of them with
  // `known_packets` packets; with known 0, `placement.first` is the earliest
  // switch the stream's first connection may come from.
  bool Place(const velkaro_sim::SeamedStreamVerifier& fed, int program, std::size_t known,
             std::uint64_t known_packets, Candidates read, Placement& placement,
             Counts& added) const;
  // The earliest switch in [from, to] that selected `program`.
  std::optional<std::uint64_t> FirstWith(int program, std::uint64_t from, std::uint64_t to) const;

  const SwitchLog& log_;
  const bool seams_allowed_;
  std::optional<velkaro_sim::SeamedStreamVerifier> verifier_;  // the current stream's
  int program_ = SwitchLog::kClosed;
  Placement placement_;
  Counts counts_;
  std::uint64_t bytes_verified_ = 0;
  std::string continue_error_;  // why the last read did not continue the stream
  std::string error_;
};

}  // namespace velkaro_soak
