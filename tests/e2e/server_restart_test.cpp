// A recording that survives its server: the simulator stops and starts again on
// the same port mid-stream, and with reconnection on, the host keeps getting
// whole packets, every one verified once and in order, the new connection's
// stream joined at a packet boundary.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "e2e/sim_fixture.h"
#include "stream_loader/block_size.h"
#include "support/log_capture.h"
#include "velkaro_sim/seamed_stream_verifier.h"

namespace {

using namespace std::chrono_literals;

class ServerRestartTest : public test::DriverAgainstSim {};

TEST_F(ServerRestartTest, TheRecordingContinuesAfterTheServerComesBack) {
  velkaro_sim::Options options;
  options.channels = {test::SimChannelOf(3273601024, "GR", "ＮＨＫ総合")};
  StartSim(options);
  LoadDriver("v2", "reconnect:\n  maxAttempts: 20\n  intervalMs: 100\n");
  auto driver = Create();
  ASSERT_TRUE(driver);
  test::LogCapture log;
  ASSERT_EQ(driver->SetChannel(0, 0), TRUE);

  velkaro_sim::SeamedStreamVerifier verifier(3273601024 & 0xffff);
  const int port = sim_->port();
  bool restarted = false;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (verifier.bytes() < 12 * kBlockSize && std::chrono::steady_clock::now() < deadline) {
    BYTE* data = nullptr;
    DWORD size = 0, remain = 0;
    ASSERT_EQ(driver->GetTsStream(&data, &size, &remain), TRUE) << "the stream failed";
    if (size > 0) verifier.Feed(data, size);
    if (!restarted && verifier.bytes() >= 4 * kBlockSize) {
      sim_->Stop();
      std::this_thread::sleep_for(300ms);  // down for a few attempts
      ASSERT_TRUE(sim_->Start("127.0.0.1", port));
      restarted = true;
    }
    if (size == 0) std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_GE(verifier.bytes(), 12 * kBlockSize);
  EXPECT_EQ(verifier.seams(), 1u);
  EXPECT_EQ(driver->IsTunerOpening(), TRUE);
  EXPECT_GE(log.Find("StreamLoader::Reconnect(): resumed after"), 0) << log.Text();
}

}  // namespace
