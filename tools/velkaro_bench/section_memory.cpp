// Resident memory with 1, 4 and 16 concurrent streams, each with its buffer
// full (reader stopped), from a simulator process at unlimited rate.
#include <iostream>
#include <thread>

#include "velkaro_bench/child_sim.h"
#include "velkaro_bench/driver_host.h"
#include "velkaro_bench/process_stats.h"
#include "velkaro_bench/sections.h"

namespace bench {
namespace {

// Checks the byte count once a millisecond and gives up after ten seconds, so a stalled stream
// costs a false result rather than a hang.
bool WaitFull(IBonDriver2& driver) {
  // The last block needs only its first byte to count as full: with ten blocks of 192,512 B that
  // is 9 × 192,512 + 1 = 1,732,609 B.
  const DWORD full = static_cast<DWORD>((kMaxBlocks - 1) * kBlockSize + 1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (driver.GetReadyCount() < full) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

void MeasureMemory(const Context& context, Report& report) {
  constexpr int kMost = 16;
  ChildSim sim({"--rate", "unlimited", "--channels", context.few_channels.string()});
  DriverModule module(sim.base_url());
  if (!sim.running() || !module.loaded()) return;
  std::cout << "memory: 1, 4, 16 streams" << std::endl;
  std::vector<DriverPtr> drivers;
  for (int i = 0; i < kMost; ++i) {
    drivers.push_back(CreateDriver(module));
    if (!drivers.back() || !drivers.back()->OpenTuner()) return;
  }
  // Taken once all sixteen drivers are open, so the cost of the objects themselves is in this
  // baseline and not in the growth per stream.
  const std::uint64_t idle = ResidentBytes();
  std::vector<std::pair<int, std::uint64_t>> resident;
  int streams = 0;
  bool all_full = true;
  for (const int target : {1, 4, 16}) {
    // The count carries over between targets: one stream is started, then three more, then twelve,
    // while the earlier ones stay open.
    for (; streams < target; ++streams) {
      // The call stands left of && so that it still runs after an earlier failure; the other way
      // round, one failure would leave the remaining streams unstarted.
      all_full = drivers[streams]->SetChannel(0, static_cast<DWORD>(streams % 2)) && all_full;
    }
    for (int i = 0; i < streams; ++i) all_full = WaitFull(*drivers[i]) && all_full;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    resident.emplace_back(target, ResidentBytes());
  }
  for (auto& driver : drivers) driver->CloseTuner();

  const double mb = 1e6;
  report.Section("Resident memory, buffers full (16 driver objects created, " +
                 Fixed(idle / mb, 1) + " MB before streaming)");
  for (const auto& [count, bytes] : resident) {
    report.Add({std::to_string(count) + " stream" + (count > 1 ? "s" : "") + ": MB",
                Fixed(bytes / mb, 2), "", "", "", ""});
  }
  // Subtracting the one-stream figure removes what the first stream alone brings in, which leaves
  // 3 added streams here and 15 below.
  const double per_stream_4 = (resident[1].second - resident[0].second) / 3.0 / mb;
  const double per_stream_16 = (resident[2].second - resident[0].second) / 15.0 / mb;
  report.Add({"per stream beyond the first (1 → 16): MB", Fixed(per_stream_16, 3),
              "1 → 4: " + Fixed(per_stream_4, 3) + (all_full ? "" : "; some buffer never filled"),
              "", "≤ 2.2 MB (buffer 1.925)", Verdict(per_stream_16 <= 2.2)});
}

}  // namespace bench
