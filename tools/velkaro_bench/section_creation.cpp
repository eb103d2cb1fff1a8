// CreateBonDriver with a 5,000-channel list against the raw transfer of the
// same two REST answers, and the list decoder's own share of it.
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "server_api/channel_list_decode.h"
#include "velkaro_bench/child_sim.h"
#include "velkaro_bench/driver_host.h"
#include "velkaro_bench/process_stats.h"
#include "velkaro_bench/raw_client.h"
#include "velkaro_bench/sections.h"

namespace bench {
namespace {

int CountChannels(IBonDriver2& driver) {
  int count = 0;
  for (DWORD space = 0; driver.EnumTuningSpace(space) != nullptr; ++space) {
    for (DWORD channel = 0; driver.EnumChannelName(space, channel) != nullptr; ++channel) ++count;
  }
  return count;
}

// The broadcasting answer the simulator gives for a channels file.
std::string BroadcastingBody(const std::filesystem::path& channels_file) {
  std::ifstream file(channels_file, std::ios::binary);
  nlohmann::json list = nlohmann::json::array();
  for (const auto& channel : nlohmann::json::parse(file)) {
    list.push_back({{"channel", channel}, {"programs", nlohmann::json::array()}});
  }
  return list.dump();
}

// In-process, so that the figure holds no transfer.
Summary DecodeMs(const std::string& body, int tries) {
  std::vector<double> ms;
  for (int i = 0; i < tries; ++i) {
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    const bool decoded = server_api::DecodeBroadcastingList(body, error).has_value();
    if (decoded) ms.push_back(SecondsSince(start) * 1000);
  }
  return Summarize(ms);
}

}  // namespace

void MeasureCreation(const Context& context, Report& report) {
  constexpr int kChannels = 5000;
  const auto channels_file = context.work_dir / "channels-5000.json";
  WriteChannelsFile(channels_file, kChannels);
  ChildSim sim({"--rate", "unlimited", "--channels", channels_file.string()});
  DriverModule module(sim.base_url());
  if (!sim.running() || !module.loaded()) return;
  std::cout << "creation: " << context.plan.creation_tries << " tries" << std::endl;
  // The requests the driver makes: the server configuration, then the channels
  // broadcasting now (the default when inactive services are not shown).
  const std::string config_url = sim.base_url() + "/api/config";
  const std::string list_url = sim.base_url() + "/api/schedules/broadcasting?isHalfWidth=false";

  int listed = 0;
  {
    DriverPtr warm = CreateDriver(module);
    if (warm) listed = CountChannels(*warm);
    RawGetSeconds(config_url);
    RawGetSeconds(list_url);
  }
  std::vector<double> create_ms, raw_ms;
  for (int i = 0; i < context.plan.creation_tries; ++i) {
    const auto start = std::chrono::steady_clock::now();
    DriverPtr driver = CreateDriver(module);
    const double ms = SecondsSince(start) * 1000;
    if (driver) create_ms.push_back(ms);
    driver.reset();
    const auto config = RawGetSeconds(config_url);
    const auto list = RawGetSeconds(list_url);
    if (config && list) raw_ms.push_back((*config + *list) * 1000);
  }
  const Summary c = Summarize(create_ms);
  const Summary r = Summarize(raw_ms);
  const double beyond = c.median - r.median;
  report.Section("Creation with " + std::to_string(kChannels) + " channels (" +
                 std::to_string(listed) + " listed by the driver, " +
                 std::to_string(context.plan.creation_tries) + " tries)");
  report.Add({"CreateBonDriver: ms", Fixed(c.median, 2), Range(c, 2),
              "raw fetch of both answers: " + Fixed(r.median, 2) + " ms", "", ""});
  report.Add(
      {"beyond the transfer: ms", Fixed(beyond, 2), "", "", "≤ 20 ms", Verdict(beyond <= 20)});
  const Summary d = DecodeMs(BroadcastingBody(channels_file), context.plan.creation_tries);
  report.Add({"decoding the channel list alone: ms", Fixed(d.median, 2), Range(d, 2), "", "", ""});
}

}  // namespace bench
