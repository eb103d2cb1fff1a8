#include <gtest/gtest.h>

#include <cstring>

#include "build_paths.h"
#include "velkaro_host/process_runner.h"
#include "velkaro_sim/sim_server.h"

namespace {

// recbond's order: the transfer thread runs before the host blocks SIGTERM in
// its own thread and waits for it. The host must get the signal, close the
// tuner and exit normally; before, a driver thread took it and the process
// died of SIGTERM.
TEST(HostSignals, SigtermReachesTheHostThatWaitsForIt) {
  velkaro_sim::Server sim({});
  ASSERT_TRUE(sim.Start());
  test::TempDir dir;
  const test::ProcessResult result =
      test::RunProcess({VELKARO_SIGNAL_HOST_PATH, VELKARO_DRIVER_PATH, sim.base_url()}, dir.path(),
                       std::chrono::seconds(120));
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, 0) << "ended by " << strsignal(result.signal) << "\n" << result.err;
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("SIGTERM taken by the host"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("BonDriver::CloseTuner()"), std::string::npos) << result.err;
  EXPECT_GT(sim.StreamBytesSent(), 0u);
}

}  // namespace
