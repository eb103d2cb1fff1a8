#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

#include "velkaro_sim/stop_signal.h"

namespace velkaro_sim {

// Paces a stream at a byte rate. Refills from the clock on every call, so late wake-ups are made
// up and the long-run rate does not drift; the bucket's cap bounds the burst after a pause of the
// client.
class TokenBucket {
 public:
  using Clock = StopSignal::Clock;

  TokenBucket(double bytes_per_second, double capacity)
      : rate_(bytes_per_second), capacity_(capacity), tokens_(0), last_(Clock::now()) {}

  // Waits until n bytes may be sent. False when the stop signal was raised first.
  bool Acquire(std::size_t n, const StopSignal& stop) {
    const double need = static_cast<double>(n);
    while (true) {
      const Clock::time_point now = Clock::now();
      const double elapsed = std::chrono::duration<double>(now - last_).count();
      tokens_ = std::min(std::max(capacity_, need), tokens_ + elapsed * rate_);
      last_ = now;
      if (tokens_ >= need) {
        tokens_ -= need;
        return true;
      }
      const auto wait = std::chrono::duration<double>((need - tokens_) / rate_);
      if (!stop.WaitUntil(now + std::chrono::duration_cast<Clock::duration>(wait))) return false;
    }
  }

 private:
  double rate_;
  double capacity_;
  double tokens_;
  Clock::time_point last_;
};

}  // namespace velkaro_sim
