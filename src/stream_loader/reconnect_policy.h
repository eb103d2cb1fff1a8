#pragma once

#include <chrono>

// How a stream that breaks is taken up again: the same live path requested up
// to max_attempts times per break, interval apart; no byte for stall_timeout
// counts as a break too.
struct ReconnectPolicy {
  int max_attempts = 0;
  std::chrono::milliseconds interval{0};
  std::chrono::milliseconds stall_timeout{0};
};
