// Descriptor and thread accounting over whole driver lives: the counts taken
// before any object exists must come back after every object is released,
// whatever state its stream was in.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "e2e/sim_fixture.h"
#include "e2e/stream_pull.h"
#include "process_counts.h"
#include "stream_loader/block_size.h"
#include "support/case_name.h"

namespace {

using namespace std::chrono_literals;
using velkaro_soak::ProcessCounts;

constexpr auto kGrace = 10s;

// Channels 0 and 1 of the first space, in the simulator's default line-up.
std::uint16_t ProgramOf(const velkaro_sim::SimChannel& channel) {
  return static_cast<std::uint16_t>(channel.service_id & 0xffff);
}

enum class EndState {
  WriterBlocked,       // nobody reads: the transfer waits on a full buffer
  AfterSwitches,       // many channel changes, then CloseTuner
  StalledAfterHeaders  // the server sent headers and then nothing
};
using enum EndState;

struct AccountingCase {
  const char* name;
  EndState state;
  int drivers;
  bool close_first;  // CloseTuner before Release, or Release alone
};

class AccountingTest : public test::DriverAgainstSim,
                       public ::testing::WithParamInterface<AccountingCase> {};

TEST_P(AccountingTest, ReleaseLeavesNoDescriptorOrThread) {
  const AccountingCase& c = GetParam();
  velkaro_sim::Options options;
  options.channels = {test::SimChannelOf(1024, "GR", "A"), test::SimChannelOf(1032, "GR", "B")};
  options.rate_bytes_per_second = 0;
  if (c.state == EndState::StalledAfterHeaders) options.stall_after_bytes = 3 * kBlockSize + 1000;
  StartSim(options);
  LoadDriver();
  // The simulator's worker threads start while it already accepts, and the
  // first factory call initialises the transfer library: threads are counted
  // after one object's life, descriptors before it, so neither hides a leak.
  ProcessCounts before = velkaro_soak::ReadProcessCounts();
  Create().reset();
  before.threads = velkaro_soak::ReadProcessCounts().threads;

  {
    std::vector<test::DriverPtr> drivers;
    for (int i = 0; i < c.drivers; ++i) {
      drivers.push_back(Create());
      ASSERT_TRUE(drivers.back());
      ASSERT_TRUE(drivers.back()->OpenTuner());
    }
    for (auto& driver : drivers) {
      const int switches = c.state == EndState::AfterSwitches ? 12 : 1;
      for (int s = 0; s < switches; ++s) {
        const DWORD channel = static_cast<DWORD>(s % 2);
        ASSERT_TRUE(driver->SetChannel(0, channel));
        velkaro_sim::StreamVerifier verifier(ProgramOf(options.channels[channel]));
        const auto pulled = test::PullStream(*driver, verifier, kBlockSize, 20s);
        ASSERT_GE(pulled.bytes, kBlockSize) << "switch " << s;
        ASSERT_TRUE(verifier.ok()) << verifier.error();
      }
    }
    const ProcessCounts streaming = velkaro_soak::ReadProcessCounts();
    // Each open stream holds at least its socket and its transfer thread.
    EXPECT_GE(streaming.descriptors, before.descriptors + c.drivers);
    EXPECT_GE(streaming.threads, before.threads + c.drivers);
    if (c.close_first) {
      for (auto& driver : drivers) driver->CloseTuner();
    }
  }  // Release of every object

  const ProcessCounts after = velkaro_soak::WaitForBaseline(before, kGrace);
  EXPECT_LE(after.descriptors, before.descriptors) << velkaro_soak::Describe(after);
  EXPECT_LE(after.threads, before.threads) << velkaro_soak::Describe(after);
}

const AccountingCase kEndStates[] = {
    {.name = "WriterBlockedReleaseOnly",
     .state = WriterBlocked,
     .drivers = 3,
     .close_first = false},
    {.name = "WriterBlockedClosed", .state = WriterBlocked, .drivers = 2, .close_first = true},
    {.name = "SwitchesClosed", .state = AfterSwitches, .drivers = 2, .close_first = true},
    {.name = "StalledReleaseOnly",
     .state = StalledAfterHeaders,
     .drivers = 2,
     .close_first = false},
};
INSTANTIATE_TEST_SUITE_P(States, AccountingTest, ::testing::ValuesIn(kEndStates), test::CaseName());

}  // namespace
