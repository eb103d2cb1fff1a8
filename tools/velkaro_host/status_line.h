#pragma once

#include <cstdint>
#include <deque>
#include <utility>

#include "stream_pull.h"

namespace host {

// The live line a person sees while streaming to a terminal: elapsed time,
// bytes, the rate over the last second or so, and the driver's signal level.
// It rewrites itself in place and is cleared before the summary.
class StatusLine {
 public:
  explicit StatusLine(bool enabled) : enabled_(enabled) {}
  ~StatusLine() { Clear(); }

  void Update(const PullProgress& progress);
  void Clear();

 private:
  bool enabled_;
  bool shown_ = false;
  std::deque<std::pair<double, std::uint64_t>> samples_;  // (seconds, bytes)
};

}  // namespace host
