#pragma once

#include <cstdint>

namespace stream_loader {

// Received bytes per window of about one second, on the performance counter.
class RateMeter {
 public:
  RateMeter();

  void Add(std::uint64_t bytes);
  // KiB per second: the last completed window, or an estimate from the running
  // window once it is at least 500 ms old; 0 before that.
  float Rate();

 private:
  std::int64_t NowMs() const;

  std::int64_t start_ms = 0;
  std::int64_t window_start_ms = 0;
  std::uint64_t window_bytes = 0;
  std::uint64_t last_window_bytes = 0;
  std::int64_t ticks_per_second;
};

}  // namespace stream_loader
