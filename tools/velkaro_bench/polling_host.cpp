/*
 * Drains the driver in a burst on each tick, tallying calls, refusals, chunks and bytes, and hands
 * every chunk to the sink with the time its call returned.
 */
#include "velkaro_bench/polling_host.h"

#include <algorithm>
#include <thread>

#include "host_kit/stream_reader.h"

namespace bench {

PollingHost::Totals PollingHost::Poll(IBonDriver2& driver, Clock::time_point until,
                                      const ChunkSink& sink) const {
  Totals totals;
  host_kit::StreamReader reader;
  Clock::time_point tick = Clock::now();
  while (Clock::now() < until) {
    // One tick: drain what the driver offers.
    for (;;) {
      const host_kit::StreamChunk chunk = reader.Call(driver, host_kit::ReadForm::Pointer);
      const Clock::time_point at = Clock::now();
      ++totals.calls;
      if (!chunk.ok) ++totals.refused;
      // The call that ends a burst counts in calls, but adds no chunk or bytes.
      if (!chunk.ok || chunk.size == 0 || chunk.data == nullptr) break;
      totals.bytes += chunk.size;
      ++totals.chunks;
      if (!sink(chunk.data, chunk.size, at)) return totals;
      if (at >= until) return totals;
    }
    // A timer keeps its period: ticks missed while draining are skipped.
    const Clock::time_point now = Clock::now();
    while (tick <= now) tick += tick_;
    // With a 20 ms tick, a drain ending 45 ms after the first tick wakes at 60, or at until if
    // sooner.
    std::this_thread::sleep_until(std::min(tick, until));
  }
  return totals;
}

}  // namespace bench
