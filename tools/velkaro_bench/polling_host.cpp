#include "velkaro_bench/polling_host.h"

#include <algorithm>
#include <thread>

namespace bench {

PollingHost::Totals PollingHost::Poll(IBonDriver2& driver, Clock::time_point until,
                                      const ChunkSink& sink) const {
  Totals totals;
  Clock::time_point tick = Clock::now();
  while (Clock::now() < until) {
    // One tick: drain what the driver offers.
    for (;;) {
      BYTE* data = nullptr;
      DWORD size = 0;
      DWORD remain = 0;
      const BOOL ok = driver.GetTsStream(&data, &size, &remain);
      const Clock::time_point at = Clock::now();
      ++totals.calls;
      if (!ok) ++totals.refused;
      if (!ok || size == 0 || data == nullptr) break;
      totals.bytes += size;
      ++totals.chunks;
      if (!sink(data, size, at)) return totals;
      if (at >= until) return totals;
    }
    // A timer keeps its period: ticks missed while draining are skipped.
    const Clock::time_point now = Clock::now();
    while (tick <= now) tick += tick_;
    std::this_thread::sleep_until(std::min(tick, until));
  }
  return totals;
}

}  // namespace bench
