// The tune call: how long SetChannel takes against the simulator at its live
// rate, beside a fresh raw libcurl connection's time to the status line and
// to the first byte of the same stream, and the time from the call to the
// first byte a host polling every millisecond gets. Once with a server that
// answers at once and once with one whose tuner takes a while.
#include <chrono>
#include <iostream>
#include <thread>

#include "velkaro_bench/child_sim.h"
#include "velkaro_bench/driver_host.h"
#include "velkaro_bench/process_stats.h"
#include "velkaro_bench/raw_client.h"
#include "velkaro_bench/sections.h"

namespace bench {
namespace {

constexpr auto kFirstDataLimit = std::chrono::seconds(10);

struct TuneFigures {
  std::vector<double> call_ms, first_data_ms, raw_status_ms, raw_first_byte_ms;
  int refused = 0;
};

// Milliseconds from start to the first byte GetTsStream delivered; nothing
// when none came in time or the stream ended.
std::optional<double> FirstDataMs(IBonDriver2& driver,
                                  std::chrono::steady_clock::time_point start) {
  const auto first = FirstDataAt(driver, start + kFirstDataLimit, std::chrono::milliseconds(1));
  if (!first) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*first - start).count();
}

TuneFigures MeasureOne(const Context& context, int stream_delay_ms) {
  TuneFigures figures;
  ChildSim sim({"--channels", context.few_channels.string(), "--stream-delay-ms",
                std::to_string(stream_delay_ms)});
  DriverModule module(sim.base_url());
  DriverPtr driver = sim.running() && module.loaded() ? CreateDriver(module) : nullptr;
  if (!driver || !driver->OpenTuner()) {
    std::cout << "tune: simulator or driver did not start\n";
    return figures;
  }
  for (int i = 0; i < context.plan.switch_tries; ++i) {
    const auto channel = static_cast<DWORD>(i % 2);
    const auto start = std::chrono::steady_clock::now();
    const BOOL tuned = driver->SetChannel(0, channel);
    figures.call_ms.push_back(SecondsSince(start) * 1000);
    if (!tuned) {
      ++figures.refused;
      continue;
    }
    if (const auto first = FirstDataMs(*driver, start)) figures.first_data_ms.push_back(*first);
    driver->CloseTuner();
    const std::string url = sim.base_url() + LivePath(channel + 1);
    if (const auto status = RawStatusLineSeconds(url, kFirstDataLimit)) {
      figures.raw_status_ms.push_back(*status * 1000);
    }
    if (const auto first = RawFirstByteSeconds(url, kFirstDataLimit)) {
      figures.raw_first_byte_ms.push_back(*first * 1000);
    }
  }
  return figures;
}

std::string MedianAndTail(const std::vector<double>& values) {
  const Summary s = Summarize(values);
  return "p99 " + Fixed(s.p99, 2) + ", max " + Fixed(s.max, 2);
}

}  // namespace

void MeasureTuneAnswer(const Context& context, Report& report) {
  std::cout << "tune: " << context.plan.switch_tries << " tries per server" << std::endl;
  report.Section("The tune call at the simulator's live rate (2 MB/s), " +
                 std::to_string(context.plan.switch_tries) + " tries per server");
  for (const int delay_ms : {0, 300}) {
    const TuneFigures f = MeasureOne(context, delay_ms);
    const std::string server = delay_ms == 0
                                   ? "server answering at once"
                                   : "server whose tuner takes " + std::to_string(delay_ms) + " ms";
    const double raw_status = Summarize(f.raw_status_ms).median;
    std::vector<double> beyond;
    for (const double ms : f.call_ms) beyond.push_back(ms - raw_status);
    report.Add({server + ": SetChannel call: ms", Fixed(Summarize(f.call_ms).median, 2),
                MedianAndTail(f.call_ms),
                f.refused > 0 ? std::to_string(f.refused) + " refused" : "", "", ""});
    report.Add({server + ": raw libcurl, fresh connection, to the status line: ms",
                Fixed(raw_status, 2), MedianAndTail(f.raw_status_ms), "", "", ""});
    report.Add({server + ": SetChannel beyond the raw status line: ms",
                Fixed(Summarize(beyond).median, 2), MedianAndTail(beyond), "", "", ""});
    report.Add({server + ": SetChannel start to the first delivered byte: ms",
                Fixed(Summarize(f.first_data_ms).median, 2), MedianAndTail(f.first_data_ms),
                "raw first byte " + Fixed(Summarize(f.raw_first_byte_ms).median, 2) + " ms", "",
                ""});
  }
}

}  // namespace bench
