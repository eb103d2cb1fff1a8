// Driver creation and stream requests against a server that is off, silent or
// asleep, through the host interface: the factory returns within its bound
// however many queries remain, and Wake-on-LAN wakes a sleeping server. Every
// packet goes to 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_fixture.h"
#include "host_kit/loopback_sockets.h"
#include "velkaro_sim/sim_server.h"

namespace {

using namespace std::chrono_literals;
using test::ErrorLine;
using test::FaultConnection;

using test::ExpectErrorLines;
using test::kChannelsFailed;
using test::kConfigFailed;
using test::kOpenFailed;

TEST(CreationBound, ServerThatNeverCompletesTheHandshake) {
  host_kit::HandshakeHolder holder;
  ASSERT_TRUE(holder.holds()) << "this kernel answered a SYN beyond the full accept queue";
  test::DriverModule module(test::SettingsFor(holder.Url()));
  test::LogCapture log;
  const auto took = test::TimedFailedCreation(module);
  // Before the connect bound the factory waited 10 s here.
  EXPECT_LT(took, 8s);
  ExpectErrorLines(
      log, {"curl failed for /api/config: error_code = 8, msg = ", kConfigFailed, kOpenFailed});
}

// The server accepts and answers nothing, at the first query or only at the
// second: one bound covers both queries together.
TEST(CreationBound, SilentServerAtAnyQuery) {
  struct Case {
    const char* name;
    std::chrono::seconds config_delay;  // before /api/config is answered; the list never is
    bool config_answered;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {"silent from the first query",
       0s,
       false,
       {"curl failed for /api/config: error_code = 8, msg = ", kConfigFailed, kOpenFailed}},
      // 6 s for the first answer leaves the second query the rest of one bound,
      // not a bound of its own.
      {"silent at the channel list",
       6s,
       true,
       {"curl failed for /api/schedules/broadcasting?isHalfWidth=false: error_code = 8, msg = ",
        kChannelsFailed, kOpenFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FaultServer server([&c](FaultConnection& connection) {
      if (c.config_answered && connection.path() == test::kConfigPath) {
        std::this_thread::sleep_for(c.config_delay);
        test::AnswerRest(connection);
        return;
      }
      connection.Hold();
    });
    test::DriverModule module(test::SettingsFor(server.Url()));
    test::LogCapture log;
    const auto took = test::TimedFailedCreation(module);
    // Before the shared bound: 30 s per query.
    EXPECT_LT(took, 14s);
    ExpectErrorLines(log, c.errors);
  }
}

// A stream request connects within the same bound: a host that selects a
// channel of a server that went away sees the stream fail, not hang.
TEST(CreationBound, StreamRequestToAServerThatNeverCompletesTheHandshake) {
  velkaro_sim::Server sim(velkaro_sim::Options{});
  ASSERT_TRUE(sim.Start());
  const int port = sim.port();
  test::DriverModule module(test::SettingsFor(sim.base_url()));
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  ASSERT_EQ(driver->OpenTuner(), TRUE);
  sim.Stop();
  host_kit::HandshakeHolder holder(port);
  ASSERT_TRUE(holder.holds()) << "the simulator's port could not be held";

  test::LogCapture log;
  BOOL tuned = TRUE;
  const auto took = test::Timed([&] { tuned = driver->SetChannel(0, 0); });
  EXPECT_EQ(tuned, FALSE);
  EXPECT_EQ(driver->IsTunerOpening(), FALSE);
  EXPECT_LT(took, 5s);  // libcurl's own connect bound is 300 s
  EXPECT_GE(log.Find(ErrorLine("StreamLoader::Open(): curl failed with error_code: 8")), 0)
      << log.Text();
}

// A UDP socket on 127.0.0.1 that keeps every datagram it receives.
class DatagramListener {
 public:
  int port() const { return socket_.port(); }
  // Every datagram queued now.
  std::vector<std::vector<std::uint8_t>> Received() const {
    std::vector<std::vector<std::uint8_t>> datagrams;
    pollfd ready{socket_.fd(), POLLIN, 0};
    while (::poll(&ready, 1, 0) == 1) {
      std::vector<std::uint8_t> datagram(2048);
      const ssize_t size = ::recv(socket_.fd(), datagram.data(), datagram.size(), 0);
      if (size < 0) break;
      datagram.resize(static_cast<std::size_t>(size));
      datagrams.push_back(std::move(datagram));
    }
    return datagrams;
  }

 private:
  host_kit::LoopbackSocket socket_{SOCK_DGRAM};
};

std::vector<std::uint8_t> ExpectedMagicPacket() {
  const std::array<std::uint8_t, 6> mac{0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC};
  std::vector<std::uint8_t> packet(6, 0xFF);
  for (int i = 0; i < 16; ++i) packet.insert(packet.end(), mac.begin(), mac.end());
  return packet;
}

std::string WakeSettings(int port, int wait_seconds) {
  return "wakeOnLan:\n  macAddress: 00-11-22-aa-bb-cc\n  broadcastAddress: 127.0.0.1\n"
         "  port: " +
         std::to_string(port) + "\n  waitSeconds: " + std::to_string(wait_seconds) + "\n";
}

// The log lines of packets sent to the listener's port.
int PacketLines(const test::LogCapture& log, int port) {
  const std::string line = test::InfoLine(
      "Wake-on-LAN: magic packet for 00:11:22:AA:BB:CC sent to 127.0.0.1:" + std::to_string(port));
  int count = 0;
  for (const auto& logged : log.Lines()) count += logged.rfind(line, 0) == 0 ? 1 : 0;
  return count;
}

TEST(WakeOnLan, AServerThatStaysAsleepGetsAPacketASecondUntilTheWaitEnds) {
  DatagramListener listener;
  const std::string url = "http://127.0.0.1:" + std::to_string(test::RefusingPort());
  test::DriverModule module(test::SettingsFor(url, "v2", WakeSettings(listener.port(), 3)));
  test::LogCapture log;
  const auto took = test::TimedFailedCreation(module);
  EXPECT_LT(took, 15s);

  const auto datagrams = listener.Received();
  ASSERT_FALSE(datagrams.empty());
  for (const auto& datagram : datagrams) EXPECT_EQ(datagram, ExpectedMagicPacket());
  // One before each attempt, at most one per second of the 3 s wait.
  EXPECT_GE(datagrams.size(), 2u);
  EXPECT_LE(datagrams.size(), 4u);
  EXPECT_EQ(PacketLines(log, listener.port()), static_cast<int>(datagrams.size())) << log.Text();
  ExpectErrorLines(
      log, {"Wake-on-LAN: the server did not answer within 3 s",
            "curl failed for /api/config: error_code = 1, msg = ", kConfigFailed, kOpenFailed});
}

// A server that accepts the connection is awake, however long it then stays
// silent: the wake-up wait is no part of its bound.
TEST(WakeOnLan, AnAwakeButSilentServerKeepsThePlainCreationBound) {
  DatagramListener listener;
  test::FaultServer server([](FaultConnection& connection) { connection.Hold(); });
  test::DriverModule module(
      test::SettingsFor(server.Url(), "v2", WakeSettings(listener.port(), 30)));
  test::LogCapture log;
  const auto took = test::TimedFailedCreation(module);
  // Before, the 30 s wait was added anyway: 40 s.
  EXPECT_LT(took, 14s);
  EXPECT_TRUE(listener.Received().empty());
  ExpectErrorLines(
      log, {"curl failed for /api/config: error_code = 8, msg = ", kConfigFailed, kOpenFailed});
}

TEST(WakeOnLan, CreationWaitsForAServerThatWakesLate) {
  DatagramListener listener;
  const int port = test::RefusingPort();
  velkaro_sim::Server sim(velkaro_sim::Options{});
  test::DriverModule module(test::SettingsFor("http://127.0.0.1:" + std::to_string(port), "v2",
                                              WakeSettings(listener.port(), 20)));
  test::LogCapture log;
  // The server "wakes" three seconds after the driver asked for it.
  auto waking = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(3s);
    return sim.Start("127.0.0.1", port);
  });
  test::DriverPtr driver;
  const auto took = test::Timed([&] { driver = test::CreateDriver(module); });
  ASSERT_TRUE(waking.get());
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->OpenTuner(), TRUE) << log.Text();
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 15s);
  EXPECT_TRUE(test::ErrorLines(log).empty()) << log.Text();
  EXPECT_GE(log.Find(test::InfoLine("Wake-on-LAN: the server answered after ")), 0) << log.Text();
  const auto datagrams = listener.Received();
  EXPECT_GE(datagrams.size(), 2u);
  EXPECT_EQ(PacketLines(log, listener.port()), static_cast<int>(datagrams.size()));
}

TEST(WakeOnLan, AStreamRequestWakesTheServerAndTheStreamFlows) {
  DatagramListener listener;
  velkaro_sim::Server sim(velkaro_sim::Options{});
  ASSERT_TRUE(sim.Start());
  const int port = sim.port();
  test::DriverModule module(
      test::SettingsFor(sim.base_url(), "v2", WakeSettings(listener.port(), 20)));
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  ASSERT_EQ(driver->OpenTuner(), TRUE);
  EXPECT_TRUE(listener.Received().empty());  // an awake server gets no packet
  sim.Stop();                                // gone to sleep

  test::LogCapture log;
  auto waking = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(2s);
    return sim.Start("127.0.0.1", port);
  });
  // The server is woken inside SetChannel, which then has its answer.
  const auto took = test::Timed([&] { ASSERT_EQ(driver->SetChannel(0, 0), TRUE) << log.Text(); });
  EXPECT_GE(took, 1s);
  EXPECT_GE(
      log.Find(test::InfoLine("StreamLoader::OnHeaderCallback(): Received response code: 200")), 0);
  std::uint64_t bytes = 0;
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (bytes < kBlockSize && std::chrono::steady_clock::now() < give_up) {
    BYTE* data = nullptr;
    DWORD size = 0, remain = 0;
    ASSERT_EQ(driver->GetTsStream(&data, &size, &remain), TRUE) << log.Text();
    bytes += size;
    if (size == 0) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(waking.get());
  EXPECT_GE(bytes, kBlockSize) << log.Text();
  EXPECT_GE(log.Find(test::InfoLine("Wake-on-LAN: the server answered after ")), 0) << log.Text();
  EXPECT_GE(listener.Received().size(), 1u);
  driver->CloseTuner();
}

}  // namespace
