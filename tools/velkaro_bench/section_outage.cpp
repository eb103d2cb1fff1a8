// An outage of the server: the simulator stops while a channel streams at its
// live rate and starts again on the same port after a while, the driver set
// up as the sample file sets it (maxOutageSeconds, the default pace). Per
// outage: how soon after the server's return the host has data again.
#include <chrono>
#include <iostream>
#include <thread>

#include "velkaro_bench/bench_channel.h"
#include "velkaro_bench/driver_host.h"
#include "velkaro_bench/process_stats.h"
#include "velkaro_bench/sections.h"
#include "velkaro_sim/sim_server.h"

namespace bench {
namespace {

// Pulls as a 20 ms timer host does until data came or the limit passed; the
// time of the first data, if any.
std::optional<std::chrono::steady_clock::time_point> FirstData(IBonDriver2& driver,
                                                               std::chrono::seconds limit) {
  return FirstDataAt(driver, std::chrono::steady_clock::now() + limit,
                     std::chrono::milliseconds(20));
}

// Drops what is queued now, so the next data is the new transfer's.
void Drain(IBonDriver2& driver) {
  for (;;) {
    BYTE* data = nullptr;
    DWORD size = 0, remain = 0;
    if (!driver.GetTsStream(&data, &size, &remain) || size == 0) return;
  }
}

}  // namespace

void MeasureOutageResume(const Context& context, Report& report) {
  report.Section(
      "Outage of the server while streaming at 2 MB/s (reconnect: maxOutageSeconds "
      "300, the default pace)");
  for (const int outage_s : context.plan.outage_seconds) {
    velkaro_sim::Options options;
    options.channels = {BenchChannel()};
    velkaro_sim::Server sim(options);
    if (!sim.Start()) continue;
    DriverModule module(sim.base_url(), "reconnect:\n  maxOutageSeconds: 300\n");
    DriverPtr driver = module.loaded() ? CreateDriver(module) : nullptr;
    if (!driver || !driver->SetChannel(0, 0) || !FirstData(*driver, std::chrono::seconds(10))) {
      std::cout << "outage: the stream did not start\n";
      continue;
    }
    std::cout << "outage: " << outage_s << " s" << std::endl;
    const int port = sim.port();
    sim.Stop();
    std::this_thread::sleep_for(std::chrono::seconds(outage_s));
    Drain(*driver);
    const auto back = std::chrono::steady_clock::now();
    if (!sim.Start("127.0.0.1", port)) continue;
    const auto resumed = FirstData(*driver, std::chrono::seconds(30));
    const std::string label = "server down " + std::to_string(outage_s) + " s";
    if (!resumed) {
      report.Add({label + ": data again after the server's return: s", "never", "", "", "", ""});
      continue;
    }
    report.Add({label + ": data again after the server's return: s",
                Fixed(std::chrono::duration<double>(*resumed - back).count(), 2), "", "",
                "≤ 5 s (the longest pause)", ""});
    driver->CloseTuner();
  }
}

}  // namespace bench
