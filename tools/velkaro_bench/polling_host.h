#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "bon_driver/IBonDriver.h"

namespace bench {

// A host that polls the pointer form of GetTsStream from a timer and never
// calls WaitTsStream, as EDCB does every 20 ms: on each tick it calls again at
// once while a call yields data, and sleeps to the next tick when one yields
// nothing.
class PollingHost {
 public:
  using Clock = std::chrono::steady_clock;
  // A handed-out chunk and when its call returned; false stops the polling.
  using ChunkSink = std::function<bool(const BYTE* data, DWORD size, Clock::time_point at)>;

  struct Totals {
    std::uint64_t bytes = 0;
    std::uint64_t chunks = 0;
    std::uint64_t calls = 0;
    std::uint64_t refused = 0;  // calls that answered FALSE
  };

  explicit PollingHost(std::chrono::milliseconds tick = std::chrono::milliseconds(20))
      : tick_(tick) {}

  // Polls until `until` or until the sink says stop.
  Totals Poll(IBonDriver2& driver, Clock::time_point until, const ChunkSink& sink) const;

 private:
  std::chrono::milliseconds tick_;
};

}  // namespace bench
