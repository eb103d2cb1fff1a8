#include "stream_loader/stream_monitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "monitor_test_util.h"
#include "stream_loader/block_size.h"
#include "support/case_name.h"

using stream_loader::BlockBuffer;
using stream_loader::kTsPacketSize;
using stream_loader::StreamMonitor;
using stream_loader::StreamState;
using stream_loader::WaitResult;

namespace {

using namespace std::chrono_literals;
using test::Call;
using test::Clock;
using test::MonitorSource;
using test::PatternMismatch;
using test::StartStreaming;

constexpr std::size_t kPacket = kTsPacketSize;
constexpr std::size_t kBlock = 2 * kPacket;

Clock::time_point Passed() { return Clock::now() - 1s; }

// Drains an ended monitor and checks the bytes against the stream from offset.
std::uint64_t DrainEnded(StreamMonitor& monitor, std::uint64_t offset) {
  std::vector<std::uint8_t> out(kBlockSize);
  for (BlockBuffer::Taken taken = monitor.TakeCopy(out.data(), out.size()); !taken.ended;
       taken = monitor.TakeCopy(out.data(), out.size())) {
    if (taken.size == 0) {
      ADD_FAILURE() << "an ended stream held bytes back at " << offset;
      break;
    }
    EXPECT_EQ(PatternMismatch(out.data(), taken.size, offset), taken.size) << "at " << offset;
    offset += taken.size;
  }
  return offset;
}

// --- the state machine

enum class Move {
  kOpened,
  kConnected,
  kResponseArrived,
  kBeginReconnectWait,
  kBeginAttempt,
  kEnd,
  kFail,
  kAbort
};

struct MoveStep {
  Move move;
  bool accepted = true;  // what a bool-returning move returns
};

struct StateCase {
  std::string name;
  std::vector<MoveStep> moves;
  StreamState state;
  bool active;
  // Both waits with a deadline already passed: what they answer in the state.
  WaitResult response;
  WaitResult data;
};

void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class MonitorStateTest : public ::testing::TestWithParam<StateCase> {};

// Each state as the transfer's calls reach it: IsActive, both waits, and a
// terminal state that no later move leaves (only Abort does). Abort then
// returns the state it found and leaves an abandoned stream.
TEST_P(MonitorStateTest, StateDecidesActivityAndWaits) {
  const StateCase& c = GetParam();
  StreamMonitor monitor(kBlock, 10, 3, 1h);
  for (std::size_t i = 0; i < c.moves.size(); ++i) {
    SCOPED_TRACE("move " + std::to_string(i));
    const MoveStep& step = c.moves[i];
    switch (step.move) {
      case Move::kOpened:
        EXPECT_EQ(monitor.Opened(), step.accepted);
        break;
      case Move::kConnected:
        EXPECT_EQ(monitor.Connected(), step.accepted);
        break;
      case Move::kResponseArrived:
        EXPECT_EQ(monitor.ResponseArrived(), step.accepted);
        break;
      case Move::kBeginReconnectWait:
        EXPECT_EQ(monitor.BeginReconnectWait(0), step.accepted);
        break;
      case Move::kBeginAttempt:
        EXPECT_EQ(monitor.BeginAttempt(), step.accepted);
        break;
      case Move::kEnd:
        monitor.End();
        break;
      case Move::kFail:
        monitor.Fail();
        break;
      case Move::kAbort:
        monitor.Abort();
        break;
    }
  }
  EXPECT_EQ(monitor.State(), c.state);
  EXPECT_EQ(monitor.IsActive(), c.active);
  EXPECT_EQ(monitor.WaitForResponse(Passed()), c.response);
  EXPECT_EQ(monitor.WaitForData(Passed()), c.data);

  EXPECT_EQ(monitor.Abort(), c.state);
  EXPECT_EQ(monitor.State(), StreamState::Aborted);
  EXPECT_FALSE(monitor.IsActive());
  EXPECT_EQ(monitor.WaitForResponse(Passed()), WaitResult::Failed);
  EXPECT_EQ(monitor.WaitForData(Passed()), WaitResult::Failed);
}

using M = Move;
using S = StreamState;
using W = WaitResult;

INSTANTIATE_TEST_SUITE_P(
    States, MonitorStateTest,
    ::testing::Values(
        StateCase{"Created", {}, S::Created, false, W::NotOpened, W::NotOpened},
        StateCase{"Connecting", {{M::kOpened}}, S::Connecting, true, W::TimedOut, W::TimedOut},
        StateCase{"WaitingForResponse",
                  {{M::kOpened}, {M::kConnected}},
                  S::WaitingForResponse,
                  true,
                  W::TimedOut,
                  W::TimedOut},
        StateCase{"Streaming",
                  {{M::kOpened}, {M::kConnected}, {M::kResponseArrived}},
                  S::Streaming,
                  true,
                  W::Ready,
                  W::TimedOut},
        // A break with a policy: the host sees a stall, not an end.
        StateCase{"ReconnectWait",
                  {{M::kOpened}, {M::kConnected}, {M::kResponseArrived}, {M::kBeginReconnectWait}},
                  S::ReconnectWait,
                  true,
                  W::Ready,
                  W::TimedOut},
        // The answer of an earlier attempt still counts for the host.
        StateCase{"NextAttemptAfterAResponse",
                  {{M::kOpened},
                   {M::kConnected},
                   {M::kResponseArrived},
                   {M::kBeginReconnectWait},
                   {M::kBeginAttempt},
                   {M::kConnected}},
                  S::WaitingForResponse,
                  true,
                  W::Ready,
                  W::TimedOut},
        // A busy server answered no attempt yet.
        StateCase{"NextAttemptWithoutAResponse",
                  {{M::kOpened}, {M::kConnected}, {M::kBeginReconnectWait}, {M::kBeginAttempt}},
                  S::Connecting,
                  true,
                  W::TimedOut,
                  W::TimedOut},
        StateCase{"Ended",
                  {{M::kOpened}, {M::kConnected}, {M::kResponseArrived}, {M::kEnd}},
                  S::Ended,
                  false,
                  W::Ready,
                  W::Ready},
        StateCase{"FailedBeforeAResponse",
                  {{M::kOpened}, {M::kConnected}, {M::kFail}},
                  S::Failed,
                  false,
                  W::Failed,
                  W::Failed},
        StateCase{"FailedWhileStreaming",
                  {{M::kOpened}, {M::kConnected}, {M::kResponseArrived}, {M::kFail}},
                  S::Failed,
                  false,
                  W::Failed,
                  W::Failed},
        StateCase{"FailedInReconnectWait",
                  {{M::kOpened},
                   {M::kConnected},
                   {M::kResponseArrived},
                   {M::kBeginReconnectWait},
                   {M::kFail}},
                  S::Failed,
                  false,
                  W::Failed,
                  W::Failed},
        StateCase{"EndedStaysEnded",
                  {{M::kOpened},
                   {M::kConnected},
                   {M::kResponseArrived},
                   {M::kEnd},
                   {M::kFail},
                   {M::kOpened, false},
                   {M::kConnected, false},
                   {M::kResponseArrived, false},
                   {M::kBeginReconnectWait, false},
                   {M::kBeginAttempt, false}},
                  S::Ended,
                  false,
                  W::Ready,
                  W::Ready},
        StateCase{"FailedStaysFailed",
                  {{M::kOpened}, {M::kFail}, {M::kEnd}, {M::kResponseArrived, false}},
                  S::Failed,
                  false,
                  W::Failed,
                  W::Failed},
        StateCase{"AbortedRefusesEveryMove",
                  {{M::kOpened},
                   {M::kAbort},
                   {M::kConnected, false},
                   {M::kResponseArrived, false},
                   {M::kBeginReconnectWait, false},
                   {M::kBeginAttempt, false},
                   {M::kEnd},
                   {M::kFail}},
                  S::Aborted,
                  false,
                  W::Failed,
                  W::Failed}),
    test::CaseName());

// --- WaitForResponse

enum class Answer { kResponseArrived, kFail, kAbort };

class WaitForResponseWakeTest : public ::testing::TestWithParam<Answer> {};

TEST_P(WaitForResponseWakeTest, WakesAtOnceWhenTheTransferSettles) {
  StreamMonitor monitor(kBlock, 10, 3);
  monitor.Opened();
  monitor.Connected();
  Call wait(monitor, [&] { return monitor.WaitForResponse(Clock::now() + test::kLongWait); });
  EXPECT_TRUE(wait.IsWaiting());
  switch (GetParam()) {
    case Answer::kResponseArrived:
      ASSERT_TRUE(monitor.ResponseArrived());
      break;
    case Answer::kFail:
      monitor.Fail();
      break;
    case Answer::kAbort:
      EXPECT_EQ(monitor.Abort(), StreamState::WaitingForResponse);
      break;
  }
  ASSERT_TRUE(wait.Returns());
  EXPECT_EQ(wait.Get(),
            GetParam() == Answer::kResponseArrived ? WaitResult::Ready : WaitResult::Failed);
}

INSTANTIATE_TEST_SUITE_P(Answers, WaitForResponseWakeTest,
                         ::testing::Values(Answer::kResponseArrived, Answer::kFail, Answer::kAbort),
                         [](const auto& info) {
                           switch (info.param) {
                             case Answer::kResponseArrived:
                               return std::string("ResponseArrived");
                             case Answer::kFail:
                               return std::string("Fail");
                             case Answer::kAbort:
                               return std::string("Abort");
                           }
                           return std::string();
                         });

TEST(WaitForResponseTest, TimesOutAtItsDeadline) {
  StreamMonitor monitor(kBlock, 10, 3);
  monitor.Opened();
  const Clock::time_point deadline = Clock::now() + 30ms;
  EXPECT_EQ(monitor.WaitForResponse(deadline), WaitResult::TimedOut);
  EXPECT_GE(Clock::now(), deadline);
}

// --- WaitForData

TEST(WaitForDataTest, TimesOutAtTheDeadlineAndAtOnceForOnePassed) {
  StreamMonitor monitor(kBlock, 10, 3, 1h);
  StartStreaming(monitor);
  MonitorSource source(monitor);
  source.Write(kBlock);
  EXPECT_EQ(monitor.WaitForData(Passed()), WaitResult::TimedOut);
  EXPECT_EQ(monitor.WaitForData(Clock::time_point::min()), WaitResult::TimedOut);
  const Clock::time_point deadline = Clock::now() + 30ms;
  EXPECT_EQ(monitor.WaitForData(deadline), WaitResult::TimedOut);
  EXPECT_GE(Clock::now(), deadline);
}

TEST(WaitForDataTest, ReadyAtOnceWhenDeliverable) {
  StreamMonitor monitor(kBlock, 10, 3, 1h);
  StartStreaming(monitor);
  MonitorSource source(monitor);
  source.Write(2 * kBlock + 1);
  EXPECT_EQ(monitor.WaitForData(Passed()), WaitResult::Ready);
}

class WaitForDataDeadlineTest : public ::testing::TestWithParam<Clock::duration> {};

// The farthest deadline must not overflow into the past.
TEST_P(WaitForDataDeadlineTest, ReadyOnceAWriteMakesEnoughDeliverable) {
  StreamMonitor monitor(kBlock, 10, 3, 1h);
  StartStreaming(monitor);
  MonitorSource source(monitor);
  source.Write(2 * kBlock);
  const Clock::time_point deadline =
      GetParam() == Clock::duration::max() ? Clock::time_point::max() : Clock::now() + GetParam();
  Call wait(monitor, [&] { return monitor.WaitForData(deadline); });
  EXPECT_TRUE(wait.IsWaiting());
  source.Write(4 * kBlock);
  ASSERT_TRUE(wait.Returns());
  EXPECT_EQ(wait.Get(), WaitResult::Ready);
}

INSTANTIATE_TEST_SUITE_P(Deadlines, WaitForDataDeadlineTest,
                         ::testing::Values(Clock::duration(test::kLongWait),
                                           Clock::duration::max()),
                         [](const auto& info) {
                           return std::string(info.param == Clock::duration::max() ? "Farthest"
                                                                                   : "LongWait");
                         });

TEST(WaitForDataTest, WakesByItselfWhenTheOldestByteReachesTheBound) {
  StreamMonitor monitor(kBlockSize, 10, 3, 30ms);
  StartStreaming(monitor);
  MonitorSource source(monitor);
  const Clock::time_point arrival = Clock::now();
  source.Write(kPacket, arrival);
  Call wait(monitor, [&] { return monitor.WaitForData(arrival + test::kLongWait); });
  ASSERT_TRUE(wait.Returns());
  EXPECT_EQ(wait.Get(), WaitResult::Ready);
  EXPECT_GE(Clock::now() - arrival, 30ms);
  std::vector<std::uint8_t> out(kBlockSize);
  EXPECT_EQ(monitor.TakeCopy(out.data(), out.size()).size, kPacket);
}

// Waiters are woken only when a write changes what they wait for, and only
// if not woken since the last one began to wait: each round, every waiter
// must still hear the write that makes data deliverable, also after the
// round before took everything.
TEST(WaitForDataTest, EveryWaiterWakesInEveryRound) {
  constexpr int kWaiters = 3;
  StreamMonitor monitor(kBlock, 10, 3, 1h);
  StartStreaming(monitor);
  MonitorSource source(monitor);
  std::vector<std::uint8_t> out(10 * kBlock);
  source.Write(2 * kBlock);  // short of the reserve, nothing deliverable
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<Call<WaitResult>>> waits;
    for (int i = 0; i < kWaiters; ++i) {
      waits.push_back(std::make_unique<Call<WaitResult>>(
          monitor, [&] { return monitor.WaitForData(Clock::now() + test::kLongWait); }));
    }
    for (auto& wait : waits) EXPECT_TRUE(wait->IsWaiting());
    source.Write(4 * kBlock);
    for (auto& wait : waits) {
      ASSERT_TRUE(wait->Returns());
      EXPECT_EQ(wait->Get(), WaitResult::Ready);
    }
    // The block in front of the reserve goes, which leaves the queue short of
    // it again.
    while (monitor.TakeCopy(out.data(), out.size()).size > 0) {
    }
    ASSERT_EQ(monitor.WaitForData(Passed()), WaitResult::TimedOut);
  }
}

struct WakeCase {
  std::string name;
  std::size_t max_blocks;
  // Blocks deliverable (in front of the reserve of 3) that leave a sleeping
  // waiter asleep, and the blocks whose write must wake it.
  std::size_t asleep_at;
  std::size_t woken_at;
};

void PrintTo(const WakeCase& c, std::ostream* os) { *os << c.name; }

class WaitForDataWakeTest : public ::testing::TestWithParam<WakeCase> {};

// A waiter sleeps through single blocks while the bound's clock would wake it
// anyway, and wakes for a few at once, or for as many as fit before the queue
// is full and the writer would wait.
TEST_P(WaitForDataWakeTest, AWaiterWakesForSeveralBlocksAtOnce) {
  const WakeCase& c = GetParam();
  StreamMonitor monitor(kBlock, c.max_blocks, 3, 1h);
  StartStreaming(monitor);
  MonitorSource source(monitor);
  source.Write(2 * kBlock);
  Call wait(monitor, [&] { return monitor.WaitForData(Clock::now() + test::kLongWait); });
  ASSERT_TRUE(wait.IsWaiting());
  source.Write(c.asleep_at * kBlock);
  EXPECT_TRUE(wait.IsWaiting());
  source.Write((c.woken_at - c.asleep_at) * kBlock);
  ASSERT_TRUE(wait.Returns());
  EXPECT_EQ(wait.Get(), WaitResult::Ready);
}

INSTANTIATE_TEST_SUITE_P(Queues, WaitForDataWakeTest,
                         ::testing::Values(WakeCase{"TenBlocks", 10, 3, 4},
                                           WakeCase{"FourBlocks", 4, 1, 2}),
                         test::CaseName());

enum class End { kEnd, kFail, kAbort };

class WaitForDataEndTest : public ::testing::TestWithParam<End> {};

// An ended transfer leaves its bytes to drain (Ready); a failed or abandoned
// one tells the host so.
TEST_P(WaitForDataEndTest, WakesAtTheEndOfTheTransfer) {
  StreamMonitor monitor(kBlock, 10, 3, 1h);
  StartStreaming(monitor);
  MonitorSource source(monitor);
  source.Write(kBlock);
  Call wait(monitor, [&] { return monitor.WaitForData(Clock::now() + test::kLongWait); });
  EXPECT_TRUE(wait.IsWaiting());
  switch (GetParam()) {
    case End::kEnd:
      monitor.End();
      break;
    case End::kFail:
      monitor.Fail();
      break;
    case End::kAbort:
      monitor.Abort();
      break;
  }
  ASSERT_TRUE(wait.Returns());
  EXPECT_EQ(wait.Get(), GetParam() == End::kEnd ? WaitResult::Ready : WaitResult::Failed);
}

INSTANTIATE_TEST_SUITE_P(Ends, WaitForDataEndTest,
                         ::testing::Values(End::kEnd, End::kFail, End::kAbort),
                         [](const auto& info) {
                           switch (info.param) {
                             case End::kEnd:
                               return std::string("End");
                             case End::kFail:
                               return std::string("Fail");
                             case End::kAbort:
                               return std::string("Abort");
                           }
                           return std::string();
                         });

struct CompletingCase {
  std::string name;
  std::size_t min_ready_blocks;
  Clock::duration bound;
  // Bytes queued before the wait, arrived this long ago; a take of whatever
  // is deliverable then.
  std::size_t queued;
  Clock::duration age;
  std::size_t taken;
};

void PrintTo(const CompletingCase& c, std::ostream* os) { *os << c.name; }

class WaitForDataCompletingTest : public ::testing::TestWithParam<CompletingCase> {};

// Nothing is deliverable at first, only because no whole packet is; a write
// that completes one makes it deliverable, and the waiter must see that then,
// not at its deadline or the next block.
TEST_P(WaitForDataCompletingTest, WakesWhenAWriteCompletesAPacket) {
  const CompletingCase& c = GetParam();
  StreamMonitor monitor(kBlockSize, 10, c.min_ready_blocks, c.bound);
  StartStreaming(monitor);
  MonitorSource source(monitor);
  source.Write(c.queued, Clock::now() - c.age);
  std::vector<std::uint8_t> out(kBlockSize);
  ASSERT_EQ(monitor.TakeCopy(out.data(), out.size()).size, c.taken);
  ASSERT_LT(monitor.ReadableBytes(), kPacket);

  Call wait(monitor, [&] { return monitor.WaitForData(Clock::now() + test::kLongWait); });
  EXPECT_TRUE(wait.IsWaiting());
  source.Write(kPacket);
  ASSERT_TRUE(wait.Returns()) << "a whole packet was deliverable";
  EXPECT_EQ(wait.Get(), WaitResult::Ready);
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitForDataCompletingTest,
                         ::testing::Values(
                             // The stream's first piece was shorter than a packet and is old now.
                             CompletingCase{"AfterTheBound", 3, 30ms, 100, 1s, 0},
                             // A slow stream: a take left the tail of a packet, which is old.
                             CompletingCase{"TailLeftByATake", 3, 30ms, 300, 1s, kPacket},
                             // No reserve: every whole packet is deliverable at once.
                             CompletingCase{"MinReadyOne", 1, 1h, 100, 0s, 0}),
                         test::CaseName());

// A broken transfer leaves its whole packets to the host and its torn packet
// goes. While the next attempt is awaited the host sees a stall, not a
// failure, and the next transfer's bytes go on on a packet boundary.
TEST(ReconnectWaitTest, QueuedPacketsAreTakenThenTheWaitTimesOut) {
  StreamMonitor monitor(kBlockSize, 10, 3, 30ms);
  StartStreaming(monitor);
  MonitorSource source(monitor);
  std::vector<std::uint8_t> out(kBlockSize);
  source.Write(2 * kPacket + 50, Clock::now() - 1s);
  ASSERT_TRUE(monitor.BeginReconnectWait(50));
  source.Rewind(50);
  EXPECT_EQ(monitor.ReadableBytes(), 2 * kPacket);

  ASSERT_EQ(monitor.WaitForData(Clock::now() + test::kReleasedWithin), WaitResult::Ready);
  BlockBuffer::Taken taken = monitor.TakeCopy(out.data(), out.size());
  ASSERT_EQ(taken.size, 2 * kPacket);
  EXPECT_FALSE(taken.ended);
  EXPECT_EQ(PatternMismatch(out.data(), taken.size, 0), taken.size);
  EXPECT_EQ(monitor.WaitForData(Clock::now() + 50ms), WaitResult::TimedOut);
  EXPECT_EQ(monitor.WaitForResponse(Passed()), WaitResult::Ready);
  EXPECT_TRUE(monitor.IsActive());

  ASSERT_TRUE(monitor.BeginAttempt());
  ASSERT_TRUE(monitor.Connected());
  ASSERT_TRUE(monitor.ResponseArrived());
  source.Write(kPacket + 10, Clock::now() - 1s);
  ASSERT_EQ(monitor.WaitForData(Clock::now() + test::kReleasedWithin), WaitResult::Ready);
  taken = monitor.TakeCopy(out.data(), out.size());
  ASSERT_EQ(taken.size, kPacket);
  EXPECT_EQ(PatternMismatch(out.data(), taken.size, 2 * kPacket), taken.size);
}

// --- the writer

enum class Release { kTakeCopy, kTakeBlock, kEnd, kFail, kAbort };

class BlockedWriterTest : public ::testing::TestWithParam<Release> {};

// A full queue holds the writer until a take drops a block (a block handed
// out in place stays queued until the next take), or the transfer ends: an
// ended or failed stream's queue is closed and takes the rest, an abandoned
// one refuses it.
TEST_P(BlockedWriterTest, WriterWaitingOnAFullQueueIsReleased) {
  StreamMonitor monitor(kPacket, 4, 2, 1h);
  StartStreaming(monitor);
  MonitorSource source(monitor);
  // Three and a half blocks: four queued, the last one with room left.
  ASSERT_TRUE(source.Write(3 * kPacket + 94));
  Call writer(monitor, [&] { return source.Write(100); });
  EXPECT_TRUE(writer.IsWaiting());
  EXPECT_EQ(monitor.ReadableBytes(), 3 * kPacket + 94)
      << "the room left in the fourth block must stay unused";

  std::vector<std::uint8_t> out(kPacket);
  std::uint64_t taken = 0;
  switch (GetParam()) {
    case Release::kTakeCopy:
      ASSERT_EQ(monitor.TakeCopy(out.data(), out.size()).size, kPacket);
      taken = kPacket;
      break;
    case Release::kTakeBlock:
      ASSERT_EQ(monitor.TakeBlock().size, kPacket);
      EXPECT_TRUE(writer.IsWaiting()) << "the handed-out block must stay queued";
      ASSERT_EQ(monitor.TakeBlock().size, kPacket);
      taken = 2 * kPacket;
      break;
    case Release::kEnd:
      monitor.End();
      break;
    case Release::kFail:
      monitor.Fail();
      break;
    case Release::kAbort:
      monitor.Abort();
      break;
  }
  ASSERT_TRUE(writer.Returns()) << "the writer is still waiting";
  EXPECT_EQ(writer.Get(), GetParam() != Release::kAbort);
  if (GetParam() == Release::kAbort) {
    EXPECT_EQ(monitor.ReadableBytes(), 0u);
    return;
  }
  EXPECT_EQ(monitor.ReadableBytes(), source.offset() - taken);
  monitor.End();
  EXPECT_EQ(DrainEnded(monitor, taken), source.offset());
}

INSTANTIATE_TEST_SUITE_P(Releases, BlockedWriterTest,
                         ::testing::Values(Release::kTakeCopy, Release::kTakeBlock, Release::kEnd,
                                           Release::kFail, Release::kAbort),
                         [](const auto& info) {
                           switch (info.param) {
                             case Release::kTakeCopy:
                               return std::string("TakeCopy");
                             case Release::kTakeBlock:
                               return std::string("TakeBlock");
                             case Release::kEnd:
                               return std::string("End");
                             case Release::kFail:
                               return std::string("Fail");
                             case Release::kAbort:
                               return std::string("Abort");
                           }
                           return std::string();
                         });

// A host that is behind takes a block at a time: the writer goes on only once
// a quarter of the queue is free, not after every take.
TEST(BlockedWriterTest, GoesOnOnceAQuarterOfTheQueueIsFree) {
  StreamMonitor monitor(kPacket, 12, 2, 1h);
  StartStreaming(monitor);
  MonitorSource source(monitor);
  ASSERT_TRUE(source.Write(12 * kPacket));
  Call writer(monitor, [&] { return source.Write(100); });
  EXPECT_TRUE(writer.IsWaiting());
  std::vector<std::uint8_t> out(kPacket);
  for (int take = 1; take <= 3; ++take) {
    ASSERT_EQ(monitor.TakeCopy(out.data(), out.size()).size, kPacket);
    if (take < 3) {
      EXPECT_TRUE(writer.IsWaiting()) << "woken after " << take << " takes";
    }
  }
  ASSERT_TRUE(writer.Returns()) << "still waiting with a quarter of the queue free";
  EXPECT_TRUE(writer.Get());
}

// The stream is abandoned: nothing more is delivered or queued, the block
// handed out last stays readable, and the transfer is told to stop.
TEST(AbortTest, DropsTheQueueAndRefusesWrites) {
  StreamMonitor monitor(kBlock, 10, 0, 1h);
  StartStreaming(monitor);
  MonitorSource source(monitor);
  source.Write(2 * kBlock + 1);
  const BlockBuffer::Taken lent = monitor.TakeBlock();
  ASSERT_EQ(lent.size, kBlock);

  EXPECT_EQ(monitor.Abort(), StreamState::Streaming);
  EXPECT_EQ(monitor.ReadableBytes(), 0u);
  EXPECT_FALSE(source.Write(kBlock));
  EXPECT_EQ(monitor.ReadableBytes(), 0u);
  EXPECT_EQ(PatternMismatch(lent.data, lent.size, 0), kBlock);
  std::vector<std::uint8_t> out(kBlock);
  EXPECT_TRUE(monitor.TakeCopy(out.data(), out.size()).ended);
  EXPECT_TRUE(monitor.TakeBlock().ended);
  EXPECT_EQ(monitor.Abort(), StreamState::Aborted);
}

TEST(WaitBeforeAttemptTest, LastsTheIntervalUnlessAborted) {
  StreamMonitor monitor(kBlock, 10, 3);
  StartStreaming(monitor);
  ASSERT_TRUE(monitor.BeginReconnectWait(0));
  const Clock::time_point start = Clock::now();
  EXPECT_TRUE(monitor.WaitBeforeAttempt(30ms));
  EXPECT_GE(Clock::now() - start, 30ms);

  Call wait(monitor, [&] { return monitor.WaitBeforeAttempt(test::kLongWait); });
  EXPECT_TRUE(wait.IsWaiting());
  EXPECT_EQ(monitor.Abort(), StreamState::ReconnectWait);
  ASSERT_TRUE(wait.Returns());
  EXPECT_FALSE(wait.Get());

  Call after(monitor, [&] { return monitor.WaitBeforeAttempt(test::kLongWait); });
  ASSERT_TRUE(after.Returns()) << "an aborted stream has no next attempt to wait for";
  EXPECT_FALSE(after.Get());
}

// --- what the host reads of the flow

TEST(DataFlowTest, FlowingWhileTheLastByteIsRecent) {
  StreamMonitor monitor(kBlock, 10, 3);
  StartStreaming(monitor);
  MonitorSource source(monitor);
  EXPECT_FALSE(monitor.IsDataFlowing());
  source.Write(kPacket, Clock::now() - 2s);
  EXPECT_FALSE(monitor.IsDataFlowing());
  source.Write(kPacket);
  EXPECT_TRUE(monitor.IsDataFlowing());
}

// The rate is an estimate from the running window once it is half a second
// old: 512 KiB over 0.5 to 1 s, or over the whole first window should this
// thread oversleep.
TEST(DataFlowTest, ReceiveRateCountsTheBytesWritten) {
  StreamMonitor monitor(kBlockSize, 10, 3);
  StartStreaming(monitor);
  MonitorSource source(monitor);
  EXPECT_EQ(monitor.ReceiveRate(), 0.0f);
  for (int i = 0; i < 4; ++i) source.Write(128 * 1024);
  EXPECT_EQ(monitor.ReceiveRate(), 0.0f) << "too early for an estimate";
  std::this_thread::sleep_for(600ms);
  const float rate = monitor.ReceiveRate();
  EXPECT_GE(rate, 512.0f);
  EXPECT_LE(rate, 1024.0f);
}

}  // namespace
