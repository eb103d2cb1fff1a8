// velkaro_soak: several driver objects streaming from the simulator at full
// speed for a chosen time, with channel changes and closes from a second
// thread while a reader thread polls, every byte checked. Ends with the
// process's descriptors and threads back where they started, or fails. With
// --faults the drivers reconnect, and the simulator breaks their connections
// at random and restarts now and then.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "build_paths.h"
#include "command_line/command_line.h"
#include "fault_plan.h"
#include "host_kit/driver_copy.h"
#include "host_kit/settings_text.h"
#include "host_kit/utf16.h"
#include "process_counts.h"
#include "server_restarts.h"
#include "soak_driver.h"
#include "velkaro_sim/sim_server.h"

namespace {

using namespace std::chrono_literals;
using velkaro_soak::Position;

struct SoakOptions {
  int seconds = 60;
  int drivers = 3;
  int switch_ms = 300;
  std::uint32_t seed = 0;
  bool faults = false;
  int outage_seconds = 0;
  bool fallback = false;
};

// Reconnection for the soak with faults: attempts enough to outlast a server
// restart (50 x 50 ms, against at most 400 ms down), at the settings' floors:
// the shortest interval, and the shortest stall bound, which a selection that
// lasts a second or more runs out (a stream at the unlimited rate is never
// that long without a byte, and time spent waiting for the reader does not
// count).
constexpr int kMaxAttempts = 50;
constexpr int kIntervalMs = 50;
constexpr int kStallTimeoutMs = 1000;
// Stream requests a driver can make per second at most: one per attempt
// interval, and one per selection.
constexpr std::size_t kRequestsPerDriverSecond = 80;

// Reads the command line into options; a number must lie in 1..100,000,000.
void DescribeOptions(CLI::App& app, SoakOptions& options) {
  command_line::UseProjectLayout(app);
  const CLI::Validator positive = CLI::Range(1, 100'000'000).description("");
  app.add_option("--seconds", options.seconds, "how long the drivers stream (default 60)")
      ->type_name("N")
      ->check(positive);
  app.add_option("--drivers", options.drivers,
                 "driver objects at once, each switching and reading (default 3)")
      ->type_name("K")
      ->check(positive);
  app.add_option("--switch-ms", options.switch_ms,
                 "mean pause between channel changes or closes (default 300)")
      ->type_name("M")
      ->check(positive);
  app.add_option("--seed", options.seed,
                 "random seed, printed so a run can be repeated (default: clock)")
      ->type_name("S")
      ->check(positive);
  CLI::Option* faults =
      app.add_flag("--faults", options.faults, "break the connections at random (see below)");
  app.add_option("--outage-seconds", options.outage_seconds,
                 "with --faults: the first restart keeps the server down N seconds")
      ->type_name("N")
      ->check(positive)
      ->needs(faults);
  app.add_flag("--fallback", options.fallback,
               "with --faults: a second server in fallbackURLs, never broken, that the drivers "
               "move to when the first stays away")
      ->needs(faults);
  app.footer(
      "Numbers lie in 1..100000000. With --faults the drivers reconnect, and the simulator\n"
      "resets, ends, stalls and refuses their connections at random and restarts now and then.");
}

// Names unique across the line-up, so a position found by name tells the
// program number its stream carries; one id above 2^32 as real servers have.
std::vector<velkaro_sim::SimChannel> SoakChannels() {
  std::vector<velkaro_sim::SimChannel> channels;
  const struct {
    std::int64_t id;
    std::int32_t service_id;
    const char* type;
  } lineup[] = {{3273601024, 1024, "GR"}, {3273601032, 1032, "GR"}, {3273701040, 1040, "GR"},
                {400101, 101, "BS"},      {400141, 141, "BS"},      {700055, 55, "CS"}};
  for (const auto& entry : lineup) {
    velkaro_sim::SimChannel channel{};
    channel.id = entry.id;
    channel.service_id = entry.service_id;
    channel.network_id = static_cast<std::int32_t>(entry.id / 100000);
    channel.name = std::string("soak-") + std::to_string(entry.service_id);
    channel.remote_control_key_id = 1;
    channel.channel_type = entry.type;
    channel.channel_type_id = 1;
    channel.channel = "27";
    channel.type = 1;
    channels.push_back(channel);
  }
  return channels;
}

std::vector<Position> PositionsOf(IBonDriver2& driver,
                                  const std::vector<velkaro_sim::SimChannel>& channels) {
  std::vector<Position> positions;
  for (DWORD space = 0; driver.EnumTuningSpace(space) != nullptr; ++space) {
    for (DWORD index = 0;; ++index) {
      const BonDriverChar* name = driver.EnumChannelName(space, index);
      if (name == nullptr) break;
      const std::string text = host_kit::Utf16ToUtf8(name);
      for (const auto& channel : channels) {
        if (channel.name == text) positions.push_back({space, index, channel.service_id & 0xffff});
      }
    }
  }
  return positions;
}

}  // namespace

int main(int argc, char** argv) {
  SoakOptions options;
  CLI::App app("", "velkaro_soak");
  DescribeOptions(app, options);
  if (const auto exit_code = command_line::ParseMain(app, argc, argv)) return *exit_code;
  if (app.count("--seed") == 0) {
    options.seed =
        static_cast<std::uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }

  velkaro_sim::Options sim_options;
  sim_options.channels = SoakChannels();
  sim_options.rate_bytes_per_second = 0;  // unlimited
  std::string reconnect;
  if (options.faults) {
    // One entry per stream request; once used up the streams run unbroken.
    sim_options.stream_faults =
        velkaro_soak::FaultSchedule(options.seed, static_cast<std::size_t>(options.seconds) *
                                                      options.drivers * kRequestsPerDriverSecond);
    reconnect = "reconnect:\n  maxAttempts: " + std::to_string(kMaxAttempts) +
                "\n  intervalMs: " + std::to_string(kIntervalMs) +
                "\n  stallTimeoutMs: " + std::to_string(kStallTimeoutMs) + "\n";
    // The outage must not outlast the break's budget.
    if (options.outage_seconds > 0) {
      reconnect += "  maxOutageSeconds: " + std::to_string(options.outage_seconds + 60) + "\n";
    }
  }
  const std::vector<velkaro_sim::StreamFault> schedule = sim_options.stream_faults;
  velkaro_sim::Server sim(sim_options);
  // The fallback serves the same channels, unbroken: what the drivers stream
  // from it joins the first server's streams by the same rules.
  velkaro_sim::Options fallback_options;
  fallback_options.channels = sim_options.channels;
  fallback_options.rate_bytes_per_second = 0;
  velkaro_sim::Server fallback(fallback_options);
  if (!sim.Start() || (options.fallback && !fallback.Start())) {
    std::fprintf(stderr, "velkaro_soak: the simulator did not start\n");
    return 1;
  }
  if (options.fallback) reconnect += "fallbackURLs:\n  - " + fallback.base_url() + "\n";
  auto module = std::make_unique<host_kit::DriverCopy>(
      VELKARO_DRIVER_PATH, host_kit::SettingsFor(sim.base_url(), "v2", reconnect), "velkaro-soak");
  if (!module->loaded()) {
    std::fprintf(stderr, "velkaro_soak: the driver did not load\n");
    return 1;
  }

  // The simulator's worker threads start while it already accepts, and the
  // first factory call initialises the transfer library: threads are counted
  // after one object's life, descriptors before it, so neither hides a leak.
  velkaro_soak::ProcessCounts start = velkaro_soak::ReadProcessCounts();
  host_kit::CreateDriver(*module).reset();
  start.threads = velkaro_soak::ReadProcessCounts().threads;
  std::printf("soak: %d s, %d drivers, switch every ~%d ms, seed %u\n", options.seconds,
              options.drivers, options.switch_ms, options.seed);
  if (options.faults) {
    std::printf(
        "faults: %zu scheduled from the seed, server restarts every 2-8 s for 20-400 ms; "
        "reconnect %d attempts %d ms apart, stall after %d ms\n",
        schedule.size(), kMaxAttempts, kIntervalMs, kStallTimeoutMs);
    if (options.outage_seconds > 0) {
      std::printf("faults: the first restart keeps the server down %d s\n", options.outage_seconds);
    }
    if (options.fallback) {
      std::printf("faults: fallback server %s, never broken\n", fallback.base_url().c_str());
    }
  }
  std::printf("start: %s\n", velkaro_soak::Describe(start).c_str());

  std::vector<std::string> failures;
  std::vector<std::unique_ptr<velkaro_soak::SoakDriver>> drivers;
  for (int i = 0; i < options.drivers; ++i) {
    host_kit::DriverPtr driver = host_kit::CreateDriver(*module);
    if (!driver || !driver->OpenTuner()) {
      failures.push_back("driver " + std::to_string(i) + " did not open");
      break;
    }
    // Enumeration fills process-wide texts: done here, before any thread runs.
    std::vector<Position> positions = PositionsOf(*driver, sim_options.channels);
    if (positions.size() != sim_options.channels.size()) {
      failures.push_back("driver " + std::to_string(i) + " lists " +
                         std::to_string(positions.size()) + " of the channels");
      break;
    }
    drivers.push_back(std::make_unique<velkaro_soak::SoakDriver>(
        std::move(driver), std::move(positions), std::chrono::milliseconds(options.switch_ms),
        options.seed + static_cast<std::uint32_t>(i),
        options.faults ? velkaro_soak::SegmentTracker::Seams::kAllowed
                       : velkaro_soak::SegmentTracker::Seams::kRefused,
        // Generous for sanitizer builds on two cores; an outage adds its time.
        std::chrono::seconds(20 + options.outage_seconds)));
  }
  velkaro_soak::ServerRestarts restarts(sim, velkaro_soak::RestartPlan(options.seed),
                                        std::chrono::seconds(options.outage_seconds));

  const auto began = std::chrono::steady_clock::now();
  if (failures.empty()) {
    for (auto& driver : drivers) driver->Start();
    if (options.faults) restarts.Start();
    // The run's length is the point here; the drivers' threads do the work.
    std::this_thread::sleep_for(std::chrono::seconds(options.seconds));
  }
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const velkaro_soak::ProcessCounts loaded = velkaro_soak::ReadProcessCounts();
  velkaro_soak::ServerRestarts::Report restarted;
  if (options.faults) restarted = restarts.Stop();
  for (const auto& error : restarted.errors) failures.push_back(error);

  velkaro_soak::DriverReport total;
  for (std::size_t i = 0; i < drivers.size(); ++i) {
    const velkaro_soak::DriverReport report = drivers[i]->Stop();
    std::printf(
        "driver %zu: %llu bytes verified in %llu streams, %llu seams, %llu switches, "
        "%llu closes, %llu reads, longest gap %lld ms\n",
        i, static_cast<unsigned long long>(report.bytes_verified),
        static_cast<unsigned long long>(report.segments),
        static_cast<unsigned long long>(report.seams),
        static_cast<unsigned long long>(report.switches),
        static_cast<unsigned long long>(report.closes),
        static_cast<unsigned long long>(report.reads),
        static_cast<long long>(report.longest_gap.count()));
    for (const auto& error : report.errors)
      failures.push_back("driver " + std::to_string(i) + ": " + error);
    if (report.bytes_verified == 0)
      failures.push_back("driver " + std::to_string(i) + " verified no bytes");
    total.bytes_verified += report.bytes_verified;
    total.segments += report.segments;
    total.seams += report.seams;
    total.switches += report.switches;
    total.closes += report.closes;
    total.refused += report.refused;
    total.longest_gap = std::max(total.longest_gap, report.longest_gap);
  }
  for (auto& driver : drivers) driver->Release();
  drivers.clear();

  // Released objects owe nothing: every socket closed, every transfer thread joined.
  const velkaro_soak::ProcessCounts end = velkaro_soak::WaitForBaseline(start, 10s);
  std::printf("streaming: %s\n", velkaro_soak::Describe(loaded).c_str());
  std::printf("end: %s\n", velkaro_soak::Describe(end).c_str());
  std::printf(
      "total: %.1f s, %llu bytes verified (%.1f MB/s) in %llu streams, %llu seams, "
      "%llu switches, %llu closes, longest gap %lld ms\n",
      elapsed, static_cast<unsigned long long>(total.bytes_verified),
      elapsed > 0 ? static_cast<double>(total.bytes_verified) / elapsed / 1e6 : 0.0,
      static_cast<unsigned long long>(total.segments), static_cast<unsigned long long>(total.seams),
      static_cast<unsigned long long>(total.switches),
      static_cast<unsigned long long>(total.closes),
      static_cast<long long>(total.longest_gap.count()));
  if (options.faults) {
    const std::size_t requests = sim.StreamRequests();
    if (options.fallback) {
      std::printf("faults: %zu stream requests went to the fallback\n", fallback.StreamRequests());
    }
    std::printf("faults: %llu selections refused by SetChannel while the server was down or busy\n",
                static_cast<unsigned long long>(total.refused));
    std::printf("faults: %zu stream requests met %s; %llu server restarts, down %lld ms at most\n",
                requests,
                velkaro_soak::Describe(velkaro_soak::CountFaults(schedule, requests)).c_str(),
                static_cast<unsigned long long>(restarted.restarts),
                static_cast<long long>(restarted.longest_down.count()));
    if (requests > schedule.size()) {
      std::printf("faults: the schedule was used up; the last %zu requests streamed unbroken\n",
                  requests - schedule.size());
    }
    // A soak with faults that never joined a connection tested no reconnection.
    if (failures.empty() && total.seams == 0) failures.push_back("no seam in any stream");
  }
  if (!velkaro_soak::WithinBaseline(end, start)) {
    failures.push_back("after Release: " + std::to_string(end.descriptors) + " descriptors and " +
                       std::to_string(end.threads) + " threads, started with " +
                       std::to_string(start.descriptors) + " and " + std::to_string(start.threads));
  }
  module.reset();
  sim.Stop();
  fallback.Stop();

  for (const auto& failure : failures) std::printf("FAIL: %s\n", failure.c_str());
  std::printf("%s\n", failures.empty() ? "soak: PASS" : "soak: FAIL");
  return failures.empty() ? 0 : 1;
}
