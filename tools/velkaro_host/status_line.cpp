/*
 * Draws one self-rewriting line on standard error, with the rate worked out from a short queue of
 * (seconds, bytes) samples.
 */
#include "status_line.h"

#include <cstdio>

#include "text.h"

namespace host {

void StatusLine::Update(const PullProgress& progress) {
  if (!enabled_) return;
  samples_.emplace_back(progress.elapsed_seconds, progress.bytes);
  // Leaves a sample at least a second old at the front once there is one: with updates every 0.25
  // s, at 1.25 s the front is the one from 0.25 s.
  while (samples_.size() > 2 && progress.elapsed_seconds - samples_[1].first >= 1.0) {
    samples_.pop_front();
  }
  const auto& [old_seconds, old_bytes] = samples_.front();
  const double span = progress.elapsed_seconds - old_seconds;
  // The first update has just its own sample, so the span is 0.
  const double rate = span > 0 ? static_cast<double>(progress.bytes - old_bytes) / span : 0;
  std::fprintf(stderr, "\r  %6.1f s   %10s   %10s/s   signal %6.2f\x1b[K", progress.elapsed_seconds,
               FormatBytes(static_cast<double>(progress.bytes)).c_str(), FormatBytes(rate).c_str(),
               progress.signal_level);
  std::fflush(stderr);
  shown_ = true;
}

void StatusLine::Clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r\x1b[K");
  std::fflush(stderr);
  shown_ = false;
}

}  // namespace host
