// CreateBonDriver with a 5,000-channel list against the raw transfer of the
// same two REST answers, the list decoder's own share of it, and creation
// against servers that are down.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "host_kit/loopback_sockets.h"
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
    const auto start = std::chrono::steady_clock::now();
    const bool decoded = server_api::DecodeBroadcastingList(body).has_value();
    if (decoded) ms.push_back(SecondsSince(start) * 1000);
  }
  return Summarize(ms);
}

// One TCP connect to 127.0.0.1:port and back to closed, in milliseconds.
std::optional<double> ConnectMilliseconds(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  const sockaddr_in address = host_kit::LoopbackSocket::Address(port);
  const auto start = std::chrono::steady_clock::now();
  const bool connected =
      ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const double ms = SecondsSince(start) * 1000;
  ::close(fd);
  return connected ? std::optional<double>(ms) : std::nullopt;
}

// A loopback port bound once to find it and released: connecting is refused.
int ClosedPort() {
  const host_kit::LoopbackSocket socket(SOCK_STREAM);
  return socket.port();
}

// Seconds CreateBonDriver took for a driver whose server is at url.
std::vector<double> CreationSeconds(const std::string& url, int tries) {
  DriverModule module(url);
  std::vector<double> seconds;
  if (!module.loaded()) return seconds;
  for (int i = 0; i < tries; ++i) {
    const auto start = std::chrono::steady_clock::now();
    DriverPtr driver = CreateDriver(module);
    seconds.push_back(SecondsSince(start));
  }
  return seconds;
}

// What the connect bound and the creation bound were chosen from, and what a
// host waits for a server that is off, refuses or never answers.
void MeasureDownServers(const Context& context, int sim_port, Report& report) {
  std::vector<double> connect_ms;
  for (int i = 0; i < 200; ++i) {
    if (const auto ms = ConnectMilliseconds(sim_port)) connect_ms.push_back(*ms);
    // Paced, as a driver connects: back to back, the simulator's accept queue
    // overflows and a dropped SYN costs the kernel's 1 s retransmission.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const Summary connect = Summarize(connect_ms);
  // Each try of the slow rows costs seconds: a few are enough.
  const int tries = std::min(context.plan.creation_tries, 3);
  std::cout << "creation against a down server: " << tries << " tries per row" << std::endl;
  std::vector<double> refused_ms =
      CreationSeconds("http://127.0.0.1:" + std::to_string(ClosedPort()), tries);
  for (double& value : refused_ms) value *= 1000;
  const Summary refused = Summarize(refused_ms);
  host_kit::HandshakeHolder holder;
  const Summary held =
      Summarize(holder.holds() ? CreationSeconds(holder.Url(), tries) : std::vector<double>{});
  const host_kit::SilentListener silent;
  const Summary unanswered = Summarize(CreationSeconds(silent.Url(), tries));

  report.Section("Creation against a down server (" + std::to_string(tries) + " tries per row)");
  report.Add({"TCP connect to the simulator on loopback: ms", Fixed(connect.median, 3),
              "p99 " + Fixed(connect.p99, 3) + ", max " + Fixed(connect.max, 3), "", "", ""});
  report.Add({"CreateBonDriver, connection refused: ms", Fixed(refused.median, 2),
              Range(refused, 2), "", "", ""});
  report.Add({"CreateBonDriver, handshake never completed (SYN dropped): s", Fixed(held.median, 3),
              Range(held, 3), "", "≤ 3.5 s", Verdict(held.count > 0 && held.max <= 3.5)});
  report.Add({"CreateBonDriver, accepted and never answered: s", Fixed(unanswered.median, 3),
              Range(unanswered, 3), "", "≤ 10.5 s",
              Verdict(unanswered.count > 0 && unanswered.max <= 10.5)});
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
  MeasureDownServers(context, sim.port(), report);
}

}  // namespace bench
