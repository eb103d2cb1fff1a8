#include "stream_loader/block_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "buffer_test_util.h"

namespace {

using namespace std::chrono_literals;
using test::Call;
using test::Clock;
using test::PatternMismatch;
using test::PatternSource;

constexpr std::size_t kPacket = kTsPacketSize;
// Two packets: block and packet boundaries meet, so the cases show the rule
// and not the block size.
constexpr std::size_t kBlock = 2 * kPacket;
constexpr std::size_t kLoaderBlock = 192512;

// Takes run at explicit points of this made-up time line; only WaitDeliverable
// reads the real clock.
const Clock::time_point kStart = Clock::time_point{} + 1h;
Clock::time_point At(int ms) { return kStart + std::chrono::milliseconds(ms); }

// One step of a delivery-rule case: a write of n bytes at at_ms, a take at
// at_ms (copying at most n, or in place) with what it must get, or an end.
struct Step {
  enum class Do { kWrite, kCopy, kBlock, kClose, kDiscard };
  Do what;
  std::size_t n = 0;
  int at_ms = 0;
  std::size_t size = 0;
  std::size_t next = 0;
  bool ended = false;
};

Step Write(std::size_t n, int at_ms) { return {Step::Do::kWrite, n, at_ms}; }
Step Copy(std::size_t n, int at_ms, std::size_t size, std::size_t next, bool ended = false) {
  return {Step::Do::kCopy, n, at_ms, size, next, ended};
}
Step Block(int at_ms, std::size_t size, std::size_t next, bool ended = false) {
  return {Step::Do::kBlock, 0, at_ms, size, next, ended};
}
Step Close() { return {Step::Do::kClose}; }
Step Discard() { return {Step::Do::kDiscard}; }

struct RuleCase {
  std::string name;
  std::size_t block_size;
  std::size_t min_ready_blocks;
  std::vector<Step> steps;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class DeliveryRuleTest : public ::testing::TestWithParam<RuleCase> {};

// Every take is checked for its size, next and ended, its bytes against the
// stream, and against the take before it: a take of the same form and size at
// the same time right after must get what `next` said. ReadableBytes must
// count every unread byte after each step, deliverable or not.
TEST_P(DeliveryRuleTest, TakesWhatTheRuleAllows) {
  const RuleCase& c = GetParam();
  BlockBuffer buffer(c.block_size, 10, c.min_ready_blocks, 100ms);
  PatternSource source(buffer);
  std::uint64_t taken = 0;
  bool discarded = false;
  const Step* last_take = nullptr;
  std::size_t last_next = 0;

  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i));
    const bool is_take = step.what == Step::Do::kCopy || step.what == Step::Do::kBlock;
    BlockBuffer::Taken got;
    std::vector<std::uint8_t> out(step.n + 1, 0xA5);
    switch (step.what) {
      case Step::Do::kWrite:
        ASSERT_EQ(source.Write(step.n, At(step.at_ms)), step.n);
        break;
      case Step::Do::kCopy:
        got = buffer.TakeCopy(out.data(), step.n, At(step.at_ms));
        EXPECT_EQ(out[step.n], 0xA5) << "copied past the size asked for";
        got.data = out.data();
        break;
      case Step::Do::kBlock:
        got = buffer.TakeBlock(At(step.at_ms));
        EXPECT_EQ(got.data != nullptr, got.size > 0);
        break;
      case Step::Do::kClose:
        buffer.Close();
        break;
      case Step::Do::kDiscard:
        buffer.Discard();
        discarded = true;
        break;
    }
    if (is_take) {
      EXPECT_EQ(got.size, step.size);
      EXPECT_EQ(got.next, step.next);
      EXPECT_EQ(got.ended, step.ended);
      if (last_take && last_take->what == step.what && last_take->n == step.n &&
          last_take->at_ms == step.at_ms) {
        EXPECT_EQ(got.size, last_next) << "the take before said another size";
      }
      if (got.size > 0) {
        EXPECT_EQ(PatternMismatch(got.data, got.size, taken), got.size) << "at " << taken;
      }
      taken += got.size;
      last_take = &step;
      last_next = got.next;
    } else {
      last_take = nullptr;
    }
    EXPECT_EQ(buffer.ReadableBytes(), discarded ? 0 : source.offset() - taken);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeliveryRuleTest,
    ::testing::Values(
        RuleCase{
            "ReserveNotReached",
            kBlock,
            3,
            {Copy(4096, 0, 0, 0), Write(2 * kBlock, 0), Copy(4096, 10, 0, 0), Block(10, 0, 0)}},
        // The reserve is kept on every take, not only at the start.
        RuleCase{
            "ReserveReachedByTheFirstByteOfTheThirdBlock",
            kBlock,
            3,
            {Write(2 * kBlock, 0), Write(1, 0), Copy(4096, 10, kBlock, 0), Copy(4096, 10, 0, 0),
             Write(kBlock - 1, 20), Copy(4096, 20, 0, 0), Write(1, 20), Copy(4096, 20, kBlock, 0)}},
        RuleCase{"PointerTakesStopAtTheReserve",
                 kBlock,
                 3,
                 {Write(4 * kBlock + 1, 0), Block(10, kBlock, kBlock), Block(10, kBlock, kBlock),
                  Block(10, kBlock, 0), Block(10, 0, 0)}},
        // 500-byte copies put the stream offset between packets; the deliverable
        // end stays on the stream's packet boundaries.
        RuleCase{"CopiesAcrossBlocksUpToTheirSize",
                 kBlock,
                 3,
                 {Write(4 * kBlock + 1, 0), Copy(500, 10, 500, 500), Copy(500, 10, 500, 128),
                  Copy(500, 10, 128, 0), Copy(4096, 10, 0, 0)}},
        RuleCase{"AgeBelowTheBound", kBlock, 3, {Write(200, 0), Copy(4096, 99, 0, 0)}},
        // Less than a whole packet stays back while open.
        RuleCase{"AgeAtTheBound",
                 kBlock,
                 3,
                 {Write(200, 0), Copy(4096, 100, kPacket, 0), Copy(4096, 100, 0, 0)}},
        RuleCase{"AgeAboveTheBound", kBlock, 3, {Write(200, 0), Block(150, kPacket, 0)}},
        // Later writes into the same block do not make it younger; the next
        // block has the age of its own first byte.
        RuleCase{
            "AgeIsThatOfTheFrontBlock",
            kBlock,
            3,
            {Write(100, 0), Write(300, 90), Copy(4096, 99, 0, 0), Copy(4096, 100, 2 * kPacket, 0),
             Write(200, 150), Copy(4096, 189, 0, 0), Copy(4096, 190, kPacket, 0)}},
        RuleCase{"RefilledDrainedBlockAgesFromItsNewFirstByte",
                 kBlock,
                 3,
                 {Write(kPacket, 0), Copy(4096, 100, kPacket, 0), Write(kPacket, 150),
                  Copy(4096, 200, 0, 0), Copy(4096, 250, kPacket, 0)}},
        RuleCase{"AgeReleasesTheReserveToo",
                 kBlock,
                 3,
                 {Write(2 * kBlock + 1, 0), Copy(4096, 100, 2 * kBlock, 0)}},
        RuleCase{"ClosedDeliversAPartialPacket",
                 kBlock,
                 3,
                 {Write(200, 0), Close(), Copy(4096, 0, 200, 0), Copy(4096, 0, 0, 0, true),
                  Block(0, 0, 0, true)}},
        RuleCase{"ClosedPointerTakesGoBlockByBlock",
                 kBlock,
                 3,
                 {Write(500, 0), Close(), Block(0, kBlock, 124), Block(0, 124, 0),
                  Block(0, 0, 0, true)}},
        RuleCase{"ClosedEmptyHasEnded", kBlock, 3, {Close(), Copy(4096, 0, 0, 0, true)}},
        RuleCase{"PacketCutFromAnUnalignedStreamOffset",
                 kBlock,
                 0,
                 {Write(500, 0), Copy(100, 0, 100, 100), Copy(4096, 0, 276, 0), Write(100, 0),
                  Copy(4096, 0, kPacket, 0)}},
        RuleCase{"PointerTakeOfAPartlyConsumedFrontBlock",
                 kBlock,
                 0,
                 {Write(2 * kBlock, 0), Copy(100, 0, 100, 100), Block(0, kBlock - 100, kBlock),
                  Block(0, kBlock, 0)}},
        // The writer goes on filling a drained last block: block boundaries stay
        // where they were.
        RuleCase{"DrainedLastBlockKeepsFilling",
                 kBlock,
                 0,
                 {Write(kPacket, 0), Copy(4096, 0, kPacket, 0), Write(kBlock, 0),
                  Block(0, kPacket, kPacket), Block(0, kPacket, 0)}},
        // Blocks smaller than a packet: only whole packets leave while open.
        RuleCase{"PacketsSpanningSmallBlocks",
                 100,
                 3,
                 {Write(300, 0), Copy(4096, 0, 0, 0), Write(100, 0), Copy(4096, 0, kPacket, 0)}},
        RuleCase{"MinReadyZeroDeliversEverythingQueued",
                 kBlock,
                 0,
                 {Write(200, 0), Copy(4096, 0, kPacket, 0)}},
        RuleCase{"MinReadyOneHasNoReserve",
                 kBlock,
                 1,
                 {Write(200, 0), Block(0, kPacket, 0), Write(600, 0), Block(0, kPacket, kBlock),
                  Block(0, kBlock, 0)}},
        RuleCase{"MinReadyTwoReservesOneBlock",
                 kBlock,
                 2,
                 {Write(kBlock + 200, 0), Copy(4096, 0, kBlock, 0)}},
        RuleCase{"DiscardWithDataQueued",
                 kBlock,
                 3,
                 {Write(4 * kBlock + 1, 0), Copy(4096, 0, 3 * kBlock, 0), Discard(),
                  Copy(4096, 1000, 0, 0, true), Block(1000, 0, 0, true), Write(kBlock, 1000),
                  Copy(4096, 2000, 0, 0, true)}},
        RuleCase{"DiscardAfterClose",
                 kBlock,
                 3,
                 {Write(200, 0), Close(), Discard(), Copy(4096, 0, 0, 0, true)}}),
    [](const auto& info) { return info.param.name; });

// Drains a closed buffer in place: the lengths show how the bytes lay in blocks.
std::vector<std::size_t> DrainBlockLengths(BlockBuffer& buffer, std::uint64_t offset) {
  std::vector<std::size_t> lengths;
  for (BlockBuffer::Taken taken = buffer.TakeBlock(); !taken.ended; taken = buffer.TakeBlock()) {
    if (taken.size == 0) {
      ADD_FAILURE() << "a closed buffer held bytes back at " << offset;
      break;
    }
    EXPECT_EQ(PatternMismatch(taken.data, taken.size, offset), taken.size) << "at " << offset;
    offset += taken.size;
    lengths.push_back(taken.size);
  }
  return lengths;
}

struct LayoutCase {
  std::vector<std::size_t> writes;
  std::vector<std::size_t> block_lengths;
};

class WriteLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WriteLayoutTest, FillsTheLastBlockBeforeStartingANewOne) {
  BlockBuffer buffer(8, 100, 1);
  PatternSource source(buffer);
  for (std::size_t size : GetParam().writes) EXPECT_EQ(source.Write(size), size);
  EXPECT_EQ(buffer.ReadableBytes(), source.offset());
  buffer.Close();
  EXPECT_EQ(DrainBlockLengths(buffer, 0), GetParam().block_lengths);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteLayoutTest,
                         ::testing::Values(LayoutCase{{8}, {8}}, LayoutCase{{8, 1}, {8, 1}},
                                           LayoutCase{{5, 7}, {8, 4}}, LayoutCase{{20}, {8, 8, 4}},
                                           LayoutCase{{3, 3, 3}, {8, 1}}, LayoutCase{{0}, {}},
                                           LayoutCase{{7, 0, 1, 16}, {8, 8, 8}}));

enum class Form { kCopy, kBlock };

class BackPressureTest : public ::testing::TestWithParam<Form> {};

// A copying take drops the blocks it empties at once; a block handed out in
// place stays queued, and keeps the writer out of it, until the next take.
TEST_P(BackPressureTest, FullBufferHoldsTheWriterUntilATakeDropsABlock) {
  BlockBuffer buffer(kPacket, 4, 2, 1h);
  PatternSource source(buffer);
  // Three and a half blocks: four queued, the last one with room left.
  ASSERT_EQ(source.Write(3 * kPacket + 94), 3 * kPacket + 94);
  Call blocked(buffer, [&] { return source.Write(100); });
  EXPECT_TRUE(blocked.IsWaiting());
  EXPECT_EQ(buffer.ReadableBytes(), 3 * kPacket + 94)
      << "the room left in the fourth block must stay unused";

  std::vector<std::uint8_t> out(kPacket);
  if (GetParam() == Form::kCopy) {
    const BlockBuffer::Taken taken = buffer.TakeCopy(out.data(), out.size());
    ASSERT_EQ(taken.size, kPacket);
    EXPECT_EQ(PatternMismatch(out.data(), kPacket, 0), kPacket);
  } else {
    const BlockBuffer::Taken taken = buffer.TakeBlock();
    ASSERT_EQ(taken.size, kPacket);
    EXPECT_TRUE(blocked.IsWaiting()) << "the handed-out block must stay queued";
    EXPECT_EQ(PatternMismatch(taken.data, kPacket, 0), kPacket);
    const BlockBuffer::Taken next = buffer.TakeBlock();
    ASSERT_EQ(next.size, kPacket) << "the second block lies in front of the reserve";
    EXPECT_EQ(PatternMismatch(next.data, kPacket, kPacket), kPacket);
  }
  ASSERT_TRUE(blocked.Returns());
  EXPECT_EQ(blocked.Get(), 100u);
  const std::uint64_t taken = GetParam() == Form::kCopy ? kPacket : 2 * kPacket;
  EXPECT_EQ(buffer.ReadableBytes(), source.offset() - taken);
  buffer.Close();
  EXPECT_EQ(DrainBlockLengths(buffer, taken).size(), GetParam() == Form::kCopy ? 4u : 3u);
}

INSTANTIATE_TEST_SUITE_P(Forms, BackPressureTest, ::testing::Values(Form::kCopy, Form::kBlock),
                         [](const auto& info) {
                           return std::string(info.param == Form::kCopy ? "Copy" : "Block");
                         });

TEST(BlockBufferTest, CloseReleasesABlockedWriterWhichThenAppendsEverything) {
  BlockBuffer buffer(8, 2, 1);
  PatternSource source(buffer);
  Call writer(buffer, [&] { return source.Write(40); });
  EXPECT_TRUE(writer.IsWaiting());
  EXPECT_EQ(buffer.ReadableBytes(), 16u);

  buffer.Close();
  ASSERT_TRUE(writer.Returns());
  EXPECT_EQ(writer.Get(), 40u);
  buffer.Close();  // a second close changes nothing
  // Closed, the buffer no longer bounds the writer.
  EXPECT_EQ(source.Write(12), 12u);
  EXPECT_EQ(buffer.ReadableBytes(), 52u);
  EXPECT_EQ(DrainBlockLengths(buffer, 0), (std::vector<std::size_t>{8, 8, 8, 8, 8, 8, 4}));
  EXPECT_EQ(buffer.ReadableBytes(), 0u);
}

TEST(BlockBufferTest, DiscardReleasesABlockedWriterAndDropsWhatItWrites) {
  BlockBuffer buffer(kPacket, 2, 3);
  PatternSource source(buffer);
  Call writer(buffer, [&] { return source.Write(3 * kPacket); });
  EXPECT_TRUE(writer.IsWaiting());

  buffer.Discard();
  ASSERT_TRUE(writer.Returns());
  EXPECT_EQ(writer.Get(), 3 * kPacket);
  EXPECT_EQ(source.Write(kPacket), kPacket);
  EXPECT_EQ(buffer.ReadableBytes(), 0u);
  std::vector<std::uint8_t> out(4 * kPacket);
  EXPECT_TRUE(buffer.TakeCopy(out.data(), out.size()).ended);
}

// The writer fills new blocks (from the spare list and fresh) and the room
// behind a handed-out block, and a discard drops the writes; none of it may
// touch the bytes handed out.
TEST(BlockBufferTest, HandedOutBlockStaysIntactUntilTheNextTake) {
  BlockBuffer buffer(kBlock, 10, 0);
  PatternSource source(buffer);
  std::vector<std::uint8_t> out(2 * kBlock);
  source.Write(3 * kBlock);
  // Two drained blocks go to the spare list.
  ASSERT_EQ(buffer.TakeCopy(out.data(), 2 * kBlock).size, 2 * kBlock);

  BlockBuffer::Taken lent = buffer.TakeBlock();
  ASSERT_EQ(lent.size, kBlock);
  source.Write(4 * kBlock + kPacket);
  EXPECT_EQ(PatternMismatch(lent.data, lent.size, 2 * kBlock), kBlock);

  std::vector<std::uint8_t> rest(4 * kBlock);
  ASSERT_EQ(buffer.TakeCopy(rest.data(), rest.size()).size, 4 * kBlock);
  EXPECT_EQ(PatternMismatch(rest.data(), rest.size(), 3 * kBlock), rest.size());
  // The last block, with room that the writer goes on filling.
  lent = buffer.TakeBlock();
  ASSERT_EQ(lent.size, kPacket);
  source.Write(kPacket);
  EXPECT_EQ(PatternMismatch(lent.data, lent.size, 7 * kBlock), kPacket);

  buffer.Discard();
  source.Write(3 * kBlock);
  EXPECT_EQ(PatternMismatch(lent.data, lent.size, 7 * kBlock), kPacket);
}

TEST(BlockBufferTest, LastArrivalIsThatOfTheLastWrite) {
  BlockBuffer buffer(kBlock, 10, 3);
  PatternSource source(buffer);
  EXPECT_EQ(buffer.LastArrival(), std::nullopt);
  source.Write(10, At(5));
  source.Write(0, At(7));
  EXPECT_EQ(buffer.LastArrival(), At(5)) << "an empty write brings nothing";
  source.Write(2 * kBlock, At(9));
  EXPECT_EQ(buffer.LastArrival(), At(9));
}

TEST(WaitDeliverableTest, FalseAtTheDeadlineAndAtOnceForOnePassed) {
  BlockBuffer buffer(kBlock, 10, 3, 1h);
  PatternSource source(buffer);
  source.Write(kBlock);
  EXPECT_FALSE(buffer.WaitDeliverable(Clock::now() - 1s));
  EXPECT_FALSE(buffer.WaitDeliverable(Clock::time_point::min()));
  const Clock::time_point deadline = Clock::now() + 30ms;
  EXPECT_FALSE(buffer.WaitDeliverable(deadline));
  EXPECT_GE(Clock::now(), deadline);
}

TEST(WaitDeliverableTest, TrueAtOnceWhenDeliverableOrClosed) {
  BlockBuffer buffer(kBlock, 10, 3, 1h);
  PatternSource source(buffer);
  source.Write(2 * kBlock + 1);
  EXPECT_TRUE(buffer.WaitDeliverable(Clock::now() - 1s));

  BlockBuffer empty(kBlock, 10, 3);
  empty.Close();
  EXPECT_TRUE(empty.WaitDeliverable(Clock::now() - 1s));
}

class WaitDeliverableDeadlineTest : public ::testing::TestWithParam<Clock::duration> {};

// The farthest deadline must not overflow into the past.
TEST_P(WaitDeliverableDeadlineTest, TrueOnceABlockReachesTheReserve) {
  BlockBuffer buffer(kBlock, 10, 3, 1h);
  PatternSource source(buffer);
  source.Write(2 * kBlock);
  const Clock::time_point deadline =
      GetParam() == Clock::duration::max() ? Clock::time_point::max() : Clock::now() + GetParam();
  Call wait(buffer, [&] { return buffer.WaitDeliverable(deadline); });
  EXPECT_TRUE(wait.IsWaiting());
  source.Write(1);
  ASSERT_TRUE(wait.Returns());
  EXPECT_TRUE(wait.Get());
}

INSTANTIATE_TEST_SUITE_P(Deadlines, WaitDeliverableDeadlineTest,
                         ::testing::Values(Clock::duration(10min), Clock::duration::max()));

TEST(WaitDeliverableTest, WakesByItselfWhenTheFrontBlockReachesTheBound) {
  BlockBuffer buffer(kLoaderBlock, 10, 3, 30ms);
  PatternSource source(buffer);
  const Clock::time_point arrival = Clock::now();
  source.Write(kPacket, arrival);
  Call wait(buffer, [&] { return buffer.WaitDeliverable(arrival + 10min); });
  ASSERT_TRUE(wait.Returns());
  EXPECT_TRUE(wait.Get());
  EXPECT_GE(Clock::now() - arrival, 30ms);
}

class WaitDeliverableEndTest : public ::testing::TestWithParam<bool> {};

TEST_P(WaitDeliverableEndTest, ReturnsAtCloseAndAtDiscard) {
  BlockBuffer buffer(kBlock, 10, 3, 1h);
  PatternSource source(buffer);
  source.Write(kBlock);
  Call wait(buffer, [&] { return buffer.WaitDeliverable(Clock::now() + 10min); });
  EXPECT_TRUE(wait.IsWaiting());
  GetParam() ? buffer.Discard() : buffer.Close();
  ASSERT_TRUE(wait.Returns());
  EXPECT_TRUE(wait.Get());
}

INSTANTIATE_TEST_SUITE_P(Ends, WaitDeliverableEndTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "Discard" : "Close");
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

class WaitDeliverableCompletingTest : public ::testing::TestWithParam<CompletingCase> {};

// Nothing is deliverable at first, only because no whole packet is; a write
// that completes one makes it deliverable, and the waiter must see that then,
// not at its deadline or the next block.
TEST_P(WaitDeliverableCompletingTest, WakesWhenAWriteCompletesAPacket) {
  const CompletingCase& c = GetParam();
  BlockBuffer buffer(kLoaderBlock, 10, c.min_ready_blocks, c.bound);
  PatternSource source(buffer);
  source.Write(c.queued, Clock::now() - c.age);
  std::vector<std::uint8_t> out(kLoaderBlock);
  ASSERT_EQ(buffer.TakeCopy(out.data(), out.size()).size, c.taken);
  ASSERT_LT(buffer.ReadableBytes(), kPacket);

  Call wait(buffer, [&] { return buffer.WaitDeliverable(Clock::now() + 10min); });
  EXPECT_TRUE(wait.IsWaiting());
  source.Write(kPacket);
  ASSERT_TRUE(wait.Returns()) << "a whole packet was deliverable";
  EXPECT_TRUE(wait.Get());
}

INSTANTIATE_TEST_SUITE_P(Cases, WaitDeliverableCompletingTest,
                         ::testing::Values(
                             // The stream's first piece was shorter than a packet and is old now.
                             CompletingCase{"AfterTheBound", 3, 30ms, 100, 1s, 0},
                             // A slow stream: a take left the tail of a packet, which is old.
                             CompletingCase{"TailLeftByATake", 3, 30ms, 300, 1s, kPacket},
                             // No reserve: every whole packet is deliverable at once.
                             CompletingCase{"MinReadyOne", 1, 1h, 100, 0s, 0}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
