// The ways real hosts pull the stream, through the host interface against the
// simulator: none of them calls WaitTsStream, they poll GetTsStream from
// timers and loops, often under locks of their own, and hang or spin when a
// call waits or the remaining count promises what a call does not deliver.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "e2e/sim_fixture.h"
#include "stream_loader/block_size.h"
#include "support/log_capture.h"
#include "support/timed.h"
#include "velkaro_sim/stream_pattern.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr DWORD kWaitObject0 = 0;
constexpr DWORD kWaitTimeout = 0x102;
// Generous: a host call that takes this long is hanging, not slow.
constexpr auto kHang = 2s;

const velkaro_sim::SimChannel kNhk = test::SimChannelOf(3273601024, "GR", "ＮＨＫ総合");
const velkaro_sim::SimChannel kEtv = test::SimChannelOf(3273601032, "GR", "Ｅテレ");

std::uint16_t ProgramOf(const velkaro_sim::SimChannel& channel) {
  return static_cast<std::uint16_t>(channel.service_id & 0xffff);
}

class HostPatternsTest : public test::DriverAgainstSim {
 protected:
  void Start(velkaro_sim::Options options = {}) {
    options.channels = {kNhk, kEtv};
    StartSim(std::move(options));
    LoadDriver();
    driver_ = Create();
    ASSERT_TRUE(driver_);
    ASSERT_EQ(driver_->OpenTuner(), TRUE);
  }

  test::DriverPtr driver_;
};

// The proxy server's reader holds the server's lock around each GetTsStream
// and calls again without sleeping while the remaining count is above 0; its
// connection thread takes the same lock to change the channel.
TEST_F(HostPatternsTest, ProxyReaderUnderItsLockLetsTheChannelChangeIn) {
  Start();
  ASSERT_EQ(driver_->SetChannel(0, 0), TRUE);

  std::mutex server_lock;
  int generation = 0;  // channel changes, under server_lock
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> bytes{0};
  std::atomic<int> empty_after_promise{0};
  std::thread reader([&] {
    int promised_generation = -1;
    while (!stop) {
      DWORD remain = 0;
      {
        std::lock_guard lock(server_lock);
        BYTE* data = nullptr;
        DWORD size = 0;
        if (driver_->GetTsStream(&data, &size, &remain) == FALSE) remain = 0;
        if (promised_generation == generation && size == 0) ++empty_after_promise;
        promised_generation = remain > 0 ? generation : -1;
        bytes += size;
      }
      if (remain == 0) std::this_thread::sleep_for(10ms);
    }
  });

  Clock::duration longest_lock_wait{};
  bool changes_got_in = true;
  for (int change = 1; change <= 6 && changes_got_in; ++change) {
    std::this_thread::sleep_for(300ms);
    const auto asked = Clock::now();
    auto changed = std::async(std::launch::async, [&] {
      std::lock_guard lock(server_lock);
      longest_lock_wait = std::max(longest_lock_wait, Clock::now() - asked);
      ++generation;
      return driver_->SetChannel(0, change % 2);
    });
    changes_got_in = changed.wait_for(kHang) == std::future_status::ready;
    if (!changes_got_in) stop = true;  // lets the change in, to end the test
    EXPECT_EQ(changed.get(), TRUE);
  }
  stop = true;
  reader.join();

  EXPECT_TRUE(changes_got_in) << "the reader never let go of its lock";
  EXPECT_LT(longest_lock_wait, 500ms);
  EXPECT_EQ(empty_after_promise, 0) << "a remaining count above 0 promised data that never came";
  EXPECT_GT(bytes, 2 * kBlockSize);
}

// EDCB's engine: on each 20 ms tick it calls the pointer form again at once
// for as long as a call yields data. Each tick must end, at live rates too.
TEST_F(HostPatternsTest, TimerHostTicksEndAndTheCloseIsPrompt) {
  Start();
  ASSERT_EQ(driver_->SetChannel(0, 0), TRUE);
  velkaro_sim::StreamVerifier verifier(ProgramOf(kNhk));
  Clock::duration longest_tick{};
  const auto end = Clock::now() + 3s;
  for (auto tick = Clock::now(); tick < end; tick += 20ms) {
    std::this_thread::sleep_until(tick);
    const auto tick_start = Clock::now();
    for (;;) {
      BYTE* data = nullptr;
      DWORD size = 0, remain = 0;
      ASSERT_EQ(driver_->GetTsStream(&data, &size, &remain), TRUE);
      if (size == 0) break;
      verifier.Feed(data, size);
      ASSERT_LT(Clock::now() - tick_start, kHang) << "a tick never ended";
    }
    longest_tick = std::max(longest_tick, Clock::now() - tick_start);
  }
  EXPECT_LT(longest_tick, 500ms);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_GT(verifier.bytes(), 2'000'000u);  // about 6 MB at the simulator's 2 MB/s
  EXPECT_LT(test::Timed([&] { driver_->CloseTuner(); }), 1s);
}

// A radio service's rate: the 3-block reserve would take 72 s to fill, far
// past the 5 s after which a channel scan gives up on a channel.
TEST_F(HostPatternsTest, LowBitRateDeliversWholePacketsWithinTheBound) {
  velkaro_sim::Options options;
  options.rate_bytes_per_second = 8'000;  // 64 kbit/s
  Start(options);
  const auto selected = Clock::now();
  ASSERT_EQ(driver_->SetChannel(0, 0), TRUE);
  velkaro_sim::StreamVerifier verifier(ProgramOf(kNhk));
  std::vector<BYTE> copy(kBlockSize);
  std::optional<Clock::duration> first_data;
  while (Clock::now() - selected < 5s && verifier.bytes() < 8'000) {
    DWORD size = 0, remain = 0;
    ASSERT_EQ(driver_->GetTsStream(copy.data(), &size, &remain), TRUE);
    if (size == 0) {
      std::this_thread::sleep_for(10ms);
      continue;
    }
    if (!first_data) first_data = Clock::now() - selected;
    EXPECT_EQ(size % 188, 0u) << "a torn packet while the stream runs";
    verifier.Feed(copy.data(), size);
  }
  ASSERT_TRUE(first_data) << "no data within 5 s";
  EXPECT_GE(verifier.bytes(), 8'000u);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
}

// Two host threads read and a third waits with a short time-out, and the
// server stalls just when the reserve is met: all are woken by the same block,
// and whichever runs first, no call outlasts its own limit.
TEST_F(HostPatternsTest, ConcurrentReadsAndAWaitStayBoundedWhenTheServerStalls) {
  velkaro_sim::Options options;
  options.rate_bytes_per_second = 4'000'000;          // the reserve in about 150 ms
  options.stall_after_bytes = 3 * kBlockSize - 8192;  // the third block begun, never filled
  Start(options);
  auto read = [&] {
    std::vector<BYTE> copy(kBlockSize);
    Clock::duration longest{};
    for (const auto end = Clock::now() + 500ms; Clock::now() < end;) {
      DWORD size = 0, remain = 0;
      const auto start = Clock::now();
      driver_->GetTsStream(copy.data(), &size, &remain);
      longest = std::max(longest, Clock::now() - start);
      if (size == 0) std::this_thread::sleep_for(1ms);
    }
    return longest;
  };
  auto wait = [&] {
    const auto start = Clock::now();
    const DWORD result = driver_->WaitTsStream(200);
    EXPECT_TRUE(result == kWaitObject0 || result == kWaitTimeout) << result;
    return Clock::now() - start;
  };
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(driver_->SetChannel(0, round % 2), TRUE);
    std::vector<std::future<Clock::duration>> calls;
    calls.push_back(std::async(std::launch::async, read));
    calls.push_back(std::async(std::launch::async, read));
    calls.push_back(std::async(std::launch::async, wait));
    bool ended = true;
    for (auto& call : calls) ended = call.wait_for(kHang) == std::future_status::ready && ended;
    if (!ended) driver_->CloseTuner();  // releases calls that have no bound
    ASSERT_TRUE(ended) << "a host call did not return, round " << round;
    for (auto& call : calls) EXPECT_LT(call.get(), 500ms) << "round " << round;
  }
}

// A host time-out shorter than the gap to the next delivery is normal while
// data flows: no ERROR line for it.
TEST_F(HostPatternsTest, ShortWaitsWhileDataFlowsWriteNoErrorLine) {
  Start();
  ASSERT_EQ(driver_->SetChannel(0, 0), TRUE);
  ASSERT_EQ(driver_->WaitTsStream(5000), kWaitObject0);
  test::LogCapture log;
  int timeouts = 0;
  std::vector<BYTE> copy(kBlockSize);
  for (const auto end = Clock::now() + 1500ms; Clock::now() < end;) {
    if (driver_->WaitTsStream(5) == kWaitTimeout) ++timeouts;
    DWORD size = 0, remain = 0;
    do {
      ASSERT_EQ(driver_->GetTsStream(copy.data(), &size, &remain), TRUE);
    } while (remain > 0);
  }
  EXPECT_GT(timeouts, 0);
  EXPECT_EQ(log.Find("ERROR"), -1) << log.Text();
}

}  // namespace
