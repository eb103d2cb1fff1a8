// Channel switch: SetChannel (which first closes the running stream) until
// WaitTsStream reports the ready threshold, on the unlimited simulator.
#include <iostream>

#include "velkaro_bench/child_sim.h"
#include "velkaro_bench/driver_host.h"
#include "velkaro_bench/process_stats.h"
#include "velkaro_bench/raw_client.h"
#include "velkaro_bench/sections.h"

namespace bench {

void MeasureChannelSwitch(const Context& context, Report& report) {
  ChildSim sim({"--rate", "unlimited", "--channels", context.few_channels.string()});
  DriverModule module(sim.base_url());
  DriverPtr driver = sim.running() && module.loaded() ? CreateDriver(module) : nullptr;
  // A stream must already be running before the loop, or the first timed switch would have nothing
  // to close.
  if (!driver || !driver->OpenTuner() || !driver->SetChannel(0, 0) ||
      driver->WaitTsStream(5000) != 0) {
    std::cout << "switch: simulator or driver did not start\n";
    return;
  }
  std::cout << "switch: " << context.plan.switch_tries << " tries" << std::endl;
  // The threshold is three queued blocks: two full ones and the first byte of the third.
  const std::uint64_t threshold_bytes = (kReadyBlocks - 1) * kBlockSize + 1;
  std::vector<double> switch_ms, raw_ms;
  for (int i = 0; i < context.plan.switch_tries; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // Set-up selected channel 0, so the tries go 1, 0, 1 and so on, and each one asks for the
    // channel that the previous try did not.
    const bool ok =
        driver->SetChannel(0, static_cast<DWORD>((i + 1) % 2)) && driver->WaitTsStream(5000) == 0;
    const double ms = SecondsSince(start) * 1000;
    // A failed try leaves no sample, while the section title still gives the planned number of
    // switches. The raw fetch below takes the same channel, whose path number is one higher than
    // its index.
    if (ok) switch_ms.push_back(ms);
    // The same bytes of a fresh connection with nothing but libcurl.
    const RawResult raw =
        RawFetch(sim.base_url() + LivePath((i + 1) % 2 + 1), threshold_bytes, std::nullopt);
    if (raw.ok) raw_ms.push_back(raw.seconds * 1000);
  }
  driver->CloseTuner();

  // The rate is the raw client's median from the throughput section, so that section has to run
  // first; without it the bytes count as 0 ms and the overhead equals the whole switch time. For
  // example, 385,025 B at 3.85 GB/s take about 0.1 ms.
  const double bytes_ms =
      context.server_rate > 0 ? threshold_bytes / context.server_rate * 1000 : 0;
  std::vector<double> overhead;
  for (const double ms : switch_ms) overhead.push_back(ms - bytes_ms);
  const Summary s = Summarize(switch_ms);
  const Summary o = Summarize(overhead);
  const Summary r = Summarize(raw_ms);
  // Each switch is compared with the median raw time and not with the fetch of its own try, so one
  // slow or failed fetch does not distort a single value. The spread shown is that of the switches
  // alone.
  std::vector<double> beyond_raw;
  for (const double ms : switch_ms) beyond_raw.push_back(ms - r.median);
  const Summary b = Summarize(beyond_raw);
  report.Section("Channel switch on the unlimited simulator (" +
                 std::to_string(context.plan.switch_tries) + " switches)");
  report.Add({"SetChannel to ready threshold (" + std::to_string(threshold_bytes) + " B): ms",
              Fixed(s.median, 3), "p99 " + Fixed(s.p99, 3) + ", max " + Fixed(s.max, 3),
              "raw libcurl, fresh connection, same bytes: " + Fixed(r.median, 3) + " ms", "", ""});
  report.Add({"overhead beyond the bytes' time (" + Fixed(bytes_ms, 3) + " ms at " +
                  Fixed(context.server_rate / 1e9, 2) + " GB/s): ms",
              Fixed(o.median, 3), "p99 " + Fixed(o.p99, 3), "", "", ""});
  report.Add({"beyond raw libcurl's time to the same bytes: ms", Fixed(b.median, 3),
              "p99 " + Fixed(b.p99, 3), "", "", ""});
}

}  // namespace bench
