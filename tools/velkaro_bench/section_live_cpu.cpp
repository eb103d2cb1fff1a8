// CPU share of the whole driver at a live rate: the simulator runs as its own
// process at 3 MB/s, and this process's CPU time is all host and driver. Two
// hosts: one that waits in WaitTsStream, and one that polls from a 20 ms timer
// as real hosts do.
#include <cmath>
#include <iostream>

#include "velkaro_bench/child_sim.h"
#include "velkaro_bench/driver_host.h"
#include "velkaro_bench/driver_reader.h"
#include "velkaro_bench/polling_host.h"
#include "velkaro_bench/process_stats.h"
#include "velkaro_bench/raw_client.h"
#include "velkaro_bench/sections.h"

namespace bench {
namespace {

struct Share {
  double percent = 0;  // of one core
  double seconds = 0;
  std::uint64_t bytes = 0;
};

// A second of polling first, so that connection set-up is not counted.
Share PollingShare(IBonDriver2& driver, double seconds) {
  const PollingHost host;
  const auto count = [](const BYTE*, DWORD, PollingHost::Clock::time_point) { return true; };
  if (!driver.SetChannel(0, 0)) return {NAN, 0, 0};
  host.Poll(driver, std::chrono::steady_clock::now() + std::chrono::seconds(1), count);
  const double cpu_start = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const auto length = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
  const PollingHost::Totals totals = host.Poll(driver, start + length, count);
  const double elapsed = SecondsSince(start);
  const double cpu = ProcessCpuSeconds() - cpu_start;
  driver.CloseTuner();
  return {cpu / elapsed * 100, elapsed, totals.bytes};
}

}  // namespace

void MeasureLiveCpu(const Context& context, Report& report) {
  constexpr double kRate = 3'000'000;
  ChildSim sim({"--rate", "3000000", "--channels", context.few_channels.string()});
  DriverModule module(sim.base_url());
  DriverPtr driver = sim.running() && module.loaded() ? CreateDriver(module) : nullptr;
  if (!driver || !driver->OpenTuner() || !driver->SetChannel(0, 0) ||
      driver->WaitTsStream(5000) != 0) {
    std::cout << "live CPU: simulator or driver did not start\n";
    return;
  }
  std::cout << "live CPU: " << context.plan.live_seconds << " s at 3 MB/s" << std::endl;
  DriverReader reader(ReadForm::Pointer);
  const auto far = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  // A second of streaming first, so that connection set-up is not counted.
  reader.Read(*driver, static_cast<std::uint64_t>(kRate), far);
  const double cpu_start = ProcessCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t got =
      reader.Read(*driver, static_cast<std::uint64_t>(kRate * context.plan.live_seconds), far);
  const double seconds = SecondsSince(start);
  const double share = (ProcessCpuSeconds() - cpu_start) / seconds * 100;
  driver->CloseTuner();
  const Share polling = PollingShare(*driver, context.plan.live_seconds);

  const RawResult raw =
      RawFetch(sim.base_url() + LivePath(1),
               static_cast<std::uint64_t>(kRate * context.plan.live_seconds), std::nullopt);
  const double raw_share = raw.seconds > 0 ? raw.cpu_seconds / raw.seconds * 100 : NAN;

  report.Section("Live rate: simulator process at 3 MB/s, " + Fixed(seconds, 1) + " s");
  const std::string raw_text = "raw libcurl: " + Fixed(raw_share, 3) + " %";
  report.Add({"driver + reader waiting in WaitTsStream, pointer form: % of one core",
              Fixed(share, 3), Fixed(got / seconds / 1e6, 2) + " MB/s received", raw_text,
              "≤ 0.5 %", Verdict(share <= 0.5)});
  report.Add({"driver + host polling every 20 ms, pointer form: % of one core",
              Fixed(polling.percent, 3),
              Fixed(polling.bytes / polling.seconds / 1e6, 2) + " MB/s received; " +
                  Fixed(polling.percent / share, 2) + "× the waiting reader",
              raw_text, "≤ 0.5 %", Verdict(polling.percent <= 0.5)});
}

}  // namespace bench
