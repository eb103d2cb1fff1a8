// An exception on the transfer thread outside libcurl's callbacks (here a
// std::bad_alloc as the transfer builds its error text) must end the stream
// as failed with one line, not the host's process. A program of its own: it
// replaces the global allocation functions (failing_allocation.cpp), which
// reach into the loaded driver.
#include <gtest/gtest.h>

#include <chrono>

#include "e2e/stream_pull.h"
#include "faults/failing_allocation.h"
#include "faults/fault_fixture.h"

namespace {

using namespace std::chrono_literals;

// The transfer has all its data and then nothing: the stall bound ends it,
// outside any callback, and the error text it builds needs memory.
TEST(TransferThread, AnExceptionOutsideTheCallbacksFailsTheStreamWithOneLine) {
  test::FaultServer server([](test::FaultConnection& c) {
    if (test::AnswerRest(c)) return;
    if (test::SendStreamHead(c) && test::SendPattern(c, 0, 2 * kBlockSize, true)) c.Hold();
  });
  test::DriverModule module(test::SettingsFor(
      server.Url(), "v2",
      "reconnect:\n  maxAttempts: 3\n  intervalMs: 100\n  stallTimeoutMs: 1000\n"));
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  test::LogCapture log;
  ASSERT_EQ(driver->SetChannel(0, 0), TRUE);
  velkaro_sim::StreamVerifier verifier(test::kProgram);
  ASSERT_EQ(test::PullStream(*driver, verifier, 2 * kBlockSize, 10s).bytes, 2 * kBlockSize);

  test::FailNextTransferAllocation();
  const auto rest = test::PullStream(*driver, verifier, kBlockSize, 10s);
  EXPECT_TRUE(rest.ended) << log.Text();
  EXPECT_EQ(rest.bytes, 0u);
  EXPECT_FALSE(test::TransferAllocationPending()) << "the transfer never allocated";
  EXPECT_EQ(driver->IsTunerOpening(), FALSE);
  test::ExpectErrorLines(log, {"StreamLoader::RunTransfer(): the transfer failed: out of memory"});
  driver->CloseTuner();
}

}  // namespace
