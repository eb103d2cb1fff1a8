// A host that stops reading for seconds (a slow disk, a virus scan, a frozen
// window) while the server goes on sending: the driver loaded as a host loads
// it, against the simulator on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>

#include "e2e/sim_fixture.h"
#include "e2e/stream_pull.h"
#include "support/case_name.h"

namespace {

using namespace std::chrono_literals;

// 48 Mbit/s: the queue a stream has without bufferMegabytes (1.9 MB) and
// what the kernel buffers on loopback (about 3 MB) fill within the first
// second of the pause.
constexpr double kRate = 6'000'000;
constexpr auto kPause = 3s;
// Far below the pause, far above a send that waits for nothing but the
// machine's scheduling, sanitizers included.
constexpr auto kNotHeldBack = 500ms;
constexpr auto kHeldBack = 1s;

const velkaro_sim::SimChannel kChannel = test::SimChannelOf(3273601024, "GR", "ＮＨＫ総合");

struct PauseCase {
  const char* name;
  std::string settings;
  bool server_held_back;
};

void PrintTo(const PauseCase& c, std::ostream* os) { *os << c.name; }

class PausingHostTest : public test::DriverAgainstSim,
                        public ::testing::WithParamInterface<PauseCase> {};

// The host reads a second of the stream, pauses, and reads on: every byte
// arrives once and in order either way, but only a queue of bufferMegabytes
// keeps the server sending through the pause. Without the key the server's
// sends block for most of it, which is what lets a server that drops slow
// clients cut the stream.
TEST_P(PausingHostTest, EveryByteArrivesAndOnlyALargeQueueKeepsTheServerSending) {
  velkaro_sim::Options options;
  options.channels = {kChannel};
  options.rate_bytes_per_second = kRate;
  StartSim(std::move(options));
  LoadDriver("v2", GetParam().settings);
  test::DriverPtr driver = Create();
  ASSERT_TRUE(driver);
  ASSERT_EQ(driver->OpenTuner(), TRUE);
  ASSERT_EQ(driver->SetChannel(0, 0), TRUE);

  velkaro_sim::StreamVerifier verifier(static_cast<std::uint16_t>(kChannel.service_id & 0xffff));
  // Pulls end with the chunk that reaches their count.
  const auto second = static_cast<std::uint64_t>(kRate);
  ASSERT_GE(test::PullStream(*driver, verifier, second, 20s).bytes, second) << verifier.error();
  std::this_thread::sleep_for(kPause);
  // The backlog of the pause, and a second more.
  const std::uint64_t rest = 4 * second;
  EXPECT_GE(test::PullStream(*driver, verifier, rest, 30s).bytes, rest);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_GE(verifier.bytes(), second + rest);
  driver->CloseTuner();

  const auto longest = sim_->LongestBlockedSend();
  const std::string longest_text =
      std::to_string(std::chrono::duration<double, std::milli>(longest).count()) + " ms";
  if (GetParam().server_held_back) {
    EXPECT_GT(longest, kHeldBack) << "the pause no longer overflows the queue without the key: "
                                  << "the longest send blocked " << longest_text;
  } else {
    EXPECT_LT(longest, kNotHeldBack) << "the server was held back " << longest_text;
  }
  EXPECT_EQ(sim_->StreamRequests(), 1u) << "the stream broke";
}

INSTANTIATE_TEST_SUITE_P(Queues, PausingHostTest,
                         ::testing::Values(PauseCase{"WithoutTheKey", "", true},
                                           PauseCase{"BufferMegabytes32", "bufferMegabytes: 32\n",
                                                     false}),
                         test::CaseName());

}  // namespace
