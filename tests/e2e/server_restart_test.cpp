// A recording that survives its server: the simulator stops and starts again on
// the same port mid-stream, and with reconnection on, the host keeps getting
// whole packets, every one verified once and in order, the new connection's
// stream joined at a packet boundary.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e/sim_fixture.h"
#include "e2e/stream_pull.h"
#include "stream_loader/block_size.h"
#include "support/log_capture.h"
#include "velkaro_sim/seamed_stream_verifier.h"

namespace {

using namespace std::chrono_literals;

constexpr std::uint32_t kChannelId = 3273601024;

class ServerRestartTest : public test::DriverAgainstSim {
 protected:
  // A driver with these reconnection settings, created against a simulator of
  // one channel and tuned to it; null once an assertion failed.
  test::DriverPtr Tuned(const std::string& reconnect) {
    velkaro_sim::Options options;
    options.channels = {test::SimChannelOf(kChannelId, "GR", "ＮＨＫ総合")};
    StartSim(options);
    LoadDriver("v2", "reconnect:\n" + reconnect);
    auto driver = Create();
    if (!driver) {
      ADD_FAILURE() << "CreateBonDriver failed";
    } else if (driver->SetChannel(0, 0) != TRUE) {
      ADD_FAILURE() << "SetChannel refused the channel";
      driver.reset();
    }
    return driver;
  }
};

TEST_F(ServerRestartTest, TheRecordingContinuesAfterTheServerComesBack) {
  test::LogCapture log;
  auto driver = Tuned("  maxAttempts: 20\n  intervalMs: 100\n");
  ASSERT_TRUE(driver);

  velkaro_sim::SeamedStreamVerifier verifier(kChannelId & 0xffff);
  // Down for a few attempts.
  const test::RestartPull pull = test::PullAcrossARestart(
      *driver, verifier, *sim_, "127.0.0.1", 4 * kBlockSize, 12 * kBlockSize, 300ms, 30s);
  ASSERT_FALSE(pull.failed) << "the stream failed";
  ASSERT_TRUE(pull.came_back);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_GE(verifier.bytes(), 12 * kBlockSize);
  EXPECT_EQ(verifier.seams(), 1u);
  EXPECT_EQ(driver->IsTunerOpening(), TRUE);
  EXPECT_GE(log.Find("StreamLoader::Reconnect(): resumed after"), 0) << log.Text();
}

// An outage longer than the first ten attempts: with an outage budget the
// driver goes on asking, a request every few seconds, and the recording
// continues once the server is back; one summary line tells the gap.
TEST_F(ServerRestartTest, AnOutageLongerThanTenAttemptsIsRiddenOutWithinTheBudget) {
  test::LogCapture log;
  auto driver = Tuned("  maxOutageSeconds: 60\n  intervalMs: 50\n");
  ASSERT_TRUE(driver);
  velkaro_sim::SeamedStreamVerifier verifier(kChannelId & 0xffff);
  ASSERT_FALSE(test::PullSeamed(*driver, verifier, 2 * kBlockSize, 20s).ended);

  const int port = sim_->port();
  sim_->Stop();
  // Down past the ten attempts at the interval (half a second) and the one
  // after the longer pause: back only once the eleventh has failed, however
  // late a slow machine runs the attempts, so the twelfth finds it.
  const std::string eleventh_failed =
      test::ErrorLine("StreamLoader::Reconnect(): attempt 11 failed: ");
  const auto down_until = std::chrono::steady_clock::now() + 30s;
  while (log.Find(eleventh_failed) < 0 && std::chrono::steady_clock::now() < down_until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_GE(log.Find(eleventh_failed), 0) << log.Text();
  ASSERT_TRUE(sim_->Start("127.0.0.1", port));
  EXPECT_FALSE(test::PullSeamed(*driver, verifier, 4 * kBlockSize, 20s).ended) << log.Text();
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_EQ(verifier.seams(), 1u);
  const int resumed = log.Find(test::InfoLine("StreamLoader::Reconnect(): resumed after "));
  ASSERT_GE(resumed, 0) << log.Text();
  EXPECT_NE(log.Lines()[resumed].find(" s, 12 attempts"), std::string::npos) << log.Text();
  // Ten attempts at the interval, one after a longer pause, the twelfth in: a
  // line for each failed one, no more.
  int attempt_lines = 0;
  for (const auto& line : log.Lines()) {
    attempt_lines += line.find("Reconnect(): attempt ") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(attempt_lines, 12) << log.Text();  // "attempt 1", then 11 failures
}

// With the budget spent the stream fails as it does without reconnection.
TEST_F(ServerRestartTest, AnOutagePastTheBudgetEndsTheStream) {
  test::LogCapture log;
  auto driver = Tuned("  maxOutageSeconds: 2\n  intervalMs: 100\n");
  ASSERT_TRUE(driver);
  velkaro_sim::SeamedStreamVerifier verifier(kChannelId & 0xffff);
  ASSERT_FALSE(test::PullSeamed(*driver, verifier, 2 * kBlockSize, 20s).ended);
  sim_->Stop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(test::PullSeamed(*driver, verifier, 1ull << 40, 30s).ended);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "the budget was not kept";
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  // Two seconds at 100 ms apart: at most the twenty attempts that fit.
  EXPECT_GE(log.Find(test::ErrorLine("StreamLoader::Reconnect(): gave up after ")), 0)
      << log.Text();
  EXPECT_GE(log.Find(" attempts in "), 0) << log.Text();
}

}  // namespace
