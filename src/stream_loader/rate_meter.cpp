/*
 * Counts bytes into windows that roll over only when a call finds the current one a second old, so
 * no timer is needed. Reading the rate also starts or rolls a window.
 */
#include "stream_loader/rate_meter.h"

#include "platform/platform.h"

namespace stream_loader {

namespace {
constexpr std::int64_t kWindowMs = 1000;
constexpr std::int64_t kEstimateAfterMs = 500;
}  // namespace

RateMeter::RateMeter() : ticks_per_second(platform::QueryPerformanceFrequency()) {
  if (ticks_per_second <= 0) ticks_per_second = 1;
}

std::int64_t RateMeter::NowMs() const {
  // Split so that counter x 1000 cannot overflow on a long-running machine
  // (a nanosecond counter would after about 106 days).
  const std::int64_t ticks = platform::QueryPerformanceCounter();
  // At 10,000,000 ticks per second, 25,000,000 ticks give 2 * 1000 + 500 = 2500 ms.
  return ticks / ticks_per_second * 1000 + ticks % ticks_per_second * 1000 / ticks_per_second;
}

void RateMeter::Add(std::uint64_t bytes) {
  if (start_ms == 0) {
    const std::int64_t now = NowMs();
    window_bytes += bytes;
    start_ms = window_start_ms = now;
  } else if (NowMs() - window_start_ms < kWindowMs) {
    window_bytes += bytes;
  } else {
    last_window_bytes = window_bytes;
    window_bytes = bytes;
    window_start_ms = NowMs();
  }
}

float RateMeter::Rate() {
  // Rolls an expired window even when no bytes arrive, so a stalled stream's last rate fades out.
  Add(0);
  if (last_window_bytes != 0) return static_cast<float>(last_window_bytes) * (1.0f / 1024);
  if (NowMs() - window_start_ms < kEstimateAfterMs) return 0;
  Add(0);
  float seconds = static_cast<float>(NowMs() - window_start_ms) / 1000;
  // The Add(0) above may have just restarted the window; this avoids 0 / 0.
  if (seconds == 0) seconds = 1;
  return static_cast<float>(static_cast<double>(window_bytes) / seconds / 1024);
}

}  // namespace stream_loader
