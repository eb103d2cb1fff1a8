#include "stream_loader/block_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "buffer_test_util.h"
#include "stream_loader/block_size.h"
#include "support/case_name.h"

using stream_loader::BlockBuffer;
using stream_loader::BlocksFor;
using stream_loader::kSteadyBlocks;
using stream_loader::kTsPacketSize;

namespace {

using namespace std::chrono_literals;
using test::Clock;
using test::PatternMismatch;
using test::PatternSource;
using test::TakeCopy;

constexpr std::size_t kPacket = kTsPacketSize;
// Two packets: block and packet boundaries meet, so the cases show the rule
// and not the block size.
constexpr std::size_t kBlock = 2 * kPacket;

// Everything runs on this made-up time line: the buffer reads no clock.
const Clock::time_point kStart = Clock::time_point{} + 1h;
Clock::time_point At(int ms) { return kStart + std::chrono::milliseconds(ms); }
constexpr int kNotDue = -1;

// One step of a delivery-rule case: an append of n bytes at at_ms, a take at
// at_ms (copying at most n, or in place) with what it must get, a dropped tail
// of n bytes, when NextDue says at at_ms, or an end.
struct Step {
  enum class Do { kAppend, kCopy, kBlock, kDrop, kDue, kClose, kDiscard };
  Do what;
  std::size_t n = 0;
  int at_ms = 0;
  std::size_t size = 0;
  std::size_t next = 0;
  bool ended = false;
  int due_ms = kNotDue;
};

Step Append(std::size_t n, int at_ms) { return {Step::Do::kAppend, n, at_ms}; }
Step Copy(std::size_t n, int at_ms, std::size_t size, std::size_t next, bool ended = false) {
  return {Step::Do::kCopy, n, at_ms, size, next, ended};
}
Step Block(int at_ms, std::size_t size, std::size_t next, bool ended = false) {
  return {Step::Do::kBlock, 0, at_ms, size, next, ended};
}
Step Drop(std::size_t n) { return {Step::Do::kDrop, n}; }
Step Due(int at_ms, int due_ms) {
  Step step{Step::Do::kDue, 0, at_ms};
  step.due_ms = due_ms;
  return step;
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
// stream, against Deliverable right before it (what the monitor's waits go
// by), and against the take before it: a take of the same form and size at
// the same time right after must get what `next` said. ReadableBytes must
// count every unread byte after each step, deliverable or not; a dropped tail
// takes min(n, unread) bytes off the end of the stream.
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
    const std::size_t deliverable = buffer.Deliverable(At(step.at_ms));
    BlockBuffer::Taken got;
    std::vector<std::uint8_t> out(step.n + 1, 0xA5);
    switch (step.what) {
      case Step::Do::kAppend:
        // A discarded buffer lends no room.
        ASSERT_EQ(source.Append(step.n, At(step.at_ms)), discarded ? 0 : step.n);
        break;
      case Step::Do::kCopy:
        got = TakeCopy(buffer, out.data(), step.n, At(step.at_ms));
        EXPECT_EQ(out[step.n], 0xA5) << "copied past the size asked for";
        EXPECT_EQ(got.size, std::min(deliverable, step.n)) << "Deliverable said otherwise";
        got.data = out.data();
        break;
      case Step::Do::kBlock:
        got = buffer.TakeBlock(At(step.at_ms));
        EXPECT_EQ(got.data != nullptr, got.size > 0);
        EXPECT_EQ(got.size > 0, deliverable > 0) << "Deliverable said otherwise";
        EXPECT_LE(got.size, deliverable);
        break;
      case Step::Do::kDrop: {
        const std::uint64_t unread = discarded ? 0 : source.offset() - taken;
        buffer.DropTail(step.n);
        source.Rewind(static_cast<std::size_t>(std::min<std::uint64_t>(step.n, unread)));
        break;
      }
      case Step::Do::kDue: {
        const auto due = buffer.NextDue(At(step.at_ms));
        if (step.due_ms == kNotDue) {
          EXPECT_EQ(due, std::nullopt);
        } else {
          EXPECT_EQ(due, At(step.due_ms));
        }
        break;
      }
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
    } else if (step.what != Step::Do::kDue) {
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
            {Copy(4096, 0, 0, 0), Append(2 * kBlock, 0), Copy(4096, 10, 0, 0), Block(10, 0, 0)}},
        // The reserve is kept on every take, not only at the start.
        RuleCase{"ReserveReachedByTheFirstByteOfTheThirdBlock",
                 kBlock,
                 3,
                 {Append(2 * kBlock, 0), Append(1, 0), Copy(4096, 10, kBlock, 0),
                  Copy(4096, 10, 0, 0), Append(kBlock - 1, 20), Copy(4096, 20, 0, 0), Append(1, 20),
                  Copy(4096, 20, kBlock, 0)}},
        RuleCase{"PointerTakesStopAtTheReserve",
                 kBlock,
                 3,
                 {Append(4 * kBlock + 1, 0), Block(10, kBlock, kBlock), Block(10, kBlock, kBlock),
                  Block(10, kBlock, 0), Block(10, 0, 0)}},
        // 500-byte copies put the stream offset between packets; the deliverable
        // end stays on the stream's packet boundaries.
        RuleCase{"CopiesAcrossBlocksUpToTheirSize",
                 kBlock,
                 3,
                 {Append(4 * kBlock + 1, 0), Copy(500, 10, 500, 500), Copy(500, 10, 500, 128),
                  Copy(500, 10, 128, 0), Copy(4096, 10, 0, 0)}},
        RuleCase{"AgeBelowTheBound", kBlock, 3, {Append(200, 0), Copy(4096, 99, 0, 0)}},
        // Less than a whole packet stays back while open.
        RuleCase{"AgeAtTheBound",
                 kBlock,
                 3,
                 {Append(200, 0), Copy(4096, 100, kPacket, 0), Copy(4096, 100, 0, 0)}},
        RuleCase{"AgeAboveTheBound", kBlock, 3, {Append(200, 0), Block(150, kPacket, 0)}},
        // Later appends to the same block do not make it younger; the next
        // block has the age of its own first byte.
        RuleCase{
            "AgeIsThatOfTheFrontBlock",
            kBlock,
            3,
            {Append(100, 0), Append(300, 90), Copy(4096, 99, 0, 0), Copy(4096, 100, 2 * kPacket, 0),
             Append(200, 150), Copy(4096, 189, 0, 0), Copy(4096, 190, kPacket, 0)}},
        RuleCase{"RefilledDrainedBlockAgesFromItsNewFirstByte",
                 kBlock,
                 3,
                 {Append(kPacket, 0), Copy(4096, 100, kPacket, 0), Append(kPacket, 150),
                  Copy(4096, 200, 0, 0), Copy(4096, 250, kPacket, 0)}},
        RuleCase{"AgeReleasesTheReserveToo",
                 kBlock,
                 3,
                 {Append(2 * kBlock + 1, 0), Copy(4096, 100, 2 * kBlock, 0)}},
        // NextDue is when the oldest unread byte reaches the bound; once it has,
        // only more bytes help, and a discarded buffer has nothing due.
        RuleCase{"NextDueFollowsTheOldestUnreadByte",
                 kBlock,
                 3,
                 {Due(0, kNotDue), Append(100, 10), Due(10, 110), Due(109, 110), Due(110, kNotDue),
                  Append(300, 50), Copy(4096, 110, kBlock, 0), Due(110, 150), Discard(),
                  Due(110, kNotDue)}},
        RuleCase{"ClosedDeliversAPartialPacket",
                 kBlock,
                 3,
                 {Append(200, 0), Close(), Copy(4096, 0, 200, 0), Copy(4096, 0, 0, 0, true),
                  Block(0, 0, 0, true)}},
        RuleCase{"ClosedPointerTakesGoBlockByBlock",
                 kBlock,
                 3,
                 {Append(500, 0), Close(), Block(0, kBlock, 124), Block(0, 124, 0),
                  Block(0, 0, 0, true)}},
        RuleCase{"ClosedEmptyHasEnded", kBlock, 3, {Close(), Copy(4096, 0, 0, 0, true)}},
        RuleCase{"PacketCutFromAnUnalignedStreamOffset",
                 kBlock,
                 0,
                 {Append(500, 0), Copy(100, 0, 100, 100), Copy(4096, 0, 276, 0), Append(100, 0),
                  Copy(4096, 0, kPacket, 0)}},
        RuleCase{"PointerTakeOfAPartlyConsumedFrontBlock",
                 kBlock,
                 0,
                 {Append(2 * kBlock, 0), Copy(100, 0, 100, 100), Block(0, kBlock - 100, kBlock),
                  Block(0, kBlock, 0)}},
        // The writer goes on filling a drained last block: block boundaries stay
        // where they were.
        RuleCase{"DrainedLastBlockKeepsFilling",
                 kBlock,
                 0,
                 {Append(kPacket, 0), Copy(4096, 0, kPacket, 0), Append(kBlock, 0),
                  Block(0, kPacket, kPacket), Block(0, kPacket, 0)}},
        // Blocks smaller than a packet: only whole packets leave while open.
        RuleCase{"PacketsSpanningSmallBlocks",
                 100,
                 3,
                 {Append(300, 0), Copy(4096, 0, 0, 0), Append(100, 0), Copy(4096, 0, kPacket, 0)}},
        RuleCase{"MinReadyZeroDeliversEverythingQueued",
                 kBlock,
                 0,
                 {Append(200, 0), Copy(4096, 0, kPacket, 0)}},
        RuleCase{"MinReadyOneHasNoReserve",
                 kBlock,
                 1,
                 {Append(200, 0), Block(0, kPacket, 0), Append(600, 0), Block(0, kPacket, kBlock),
                  Block(0, kBlock, 0)}},
        RuleCase{"MinReadyTwoReservesOneBlock",
                 kBlock,
                 2,
                 {Append(kBlock + 200, 0), Copy(4096, 0, kBlock, 0)}},
        // A broken transfer's torn packet goes; the next transfer's bytes then
        // start on a packet boundary, and the last block goes on filling.
        RuleCase{"DropTailInsideTheLastBlock",
                 kBlock,
                 0,
                 {Append(3 * kPacket + 36, 0), Drop(36), Copy(4096, 0, 3 * kPacket, 0),
                  Append(kPacket + 12, 0), Block(0, kPacket, 0), Close(), Block(0, 12, 0),
                  Block(0, 0, 0, true)}},
        // Blocks of 100: the torn 62 bytes are the last block's 50 and 12 of
        // the one before, which the next bytes fill up to its end.
        RuleCase{"DropTailSpanningIntoThePreviousBlock",
                 100,
                 0,
                 {Append(kPacket + 62, 0), Drop(62), Append(kPacket, 0), Block(0, 100, 100),
                  Block(0, 100, 100), Block(0, 100, 76), Block(0, 76, 0)}},
        // The tail block was handed out up to its last whole packet: the drop
        // leaves it without unread bytes, so it ages from its next byte.
        RuleCase{"DropTailAfterAPartialTakeOfTheTailBlock",
                 kBlock,
                 3,
                 {Append(kPacket + 112, 0), Block(100, kPacket, 0), Drop(112), Due(100, kNotDue),
                  Append(kPacket, 150), Due(150, 250), Copy(4096, 249, 0, 0),
                  Copy(4096, 250, kPacket, 0)}},
        // At most what is unread goes: the block handed out in place stays.
        RuleCase{"DropTailOfMoreThanIsUnread",
                 kBlock,
                 0,
                 {Append(kBlock + kPacket + 20, 0), Block(0, kBlock, kPacket), Drop(1000),
                  Block(0, 0, 0), Append(kPacket + 5, 0), Copy(4096, 0, kPacket, 0), Drop(1000),
                  Append(kPacket, 0), Copy(4096, 0, kPacket, 0)}},
        RuleCase{"DiscardWithDataQueued",
                 kBlock,
                 3,
                 {Append(4 * kBlock + 1, 0), Copy(4096, 0, 3 * kBlock, 0), Discard(),
                  Copy(4096, 1000, 0, 0, true), Block(1000, 0, 0, true), Append(kBlock, 1000),
                  Copy(4096, 2000, 0, 0, true)}},
        RuleCase{"DiscardAfterClose",
                 kBlock,
                 3,
                 {Append(200, 0), Close(), Discard(), Copy(4096, 0, 0, 0, true)}}),
    test::CaseName());

// Drains a closed buffer in place: the lengths show how the bytes lay in blocks.
std::vector<std::size_t> DrainBlockLengths(BlockBuffer& buffer, std::uint64_t offset) {
  std::vector<std::size_t> lengths;
  for (BlockBuffer::Taken taken = buffer.TakeBlock(kStart); !taken.ended;
       taken = buffer.TakeBlock(kStart)) {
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
  const char* name;
  std::vector<std::size_t> appends;
  std::vector<std::size_t> blocks;  // the lengths of the blocks they fill
};

class AppendLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(AppendLayoutTest, FillsTheLastBlockBeforeStartingANewOne) {
  BlockBuffer buffer(8, 100, 1);
  PatternSource source(buffer);
  for (std::size_t size : GetParam().appends) EXPECT_EQ(source.Append(size, kStart), size);
  EXPECT_EQ(buffer.ReadableBytes(), source.offset());
  buffer.Close();
  EXPECT_EQ(DrainBlockLengths(buffer, 0), GetParam().blocks);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, AppendLayoutTest,
    ::testing::Values(
        LayoutCase{.name = "OneWholeBlock",         .appends = {8},           .blocks = {8}},
        LayoutCase{.name = "WholeBlockThenOneByte", .appends = {8, 1},        .blocks = {8, 1}},
        LayoutCase{.name = "SecondFillsTheFirst",   .appends = {5, 7},        .blocks = {8, 4}},
        LayoutCase{.name = "OneAppendOverThree",    .appends = {20},          .blocks = {8, 8, 4}},
        LayoutCase{.name = "SmallOnesShareABlock",  .appends = {3, 3, 3},     .blocks = {8, 1}},
        LayoutCase{.name = "EmptyAppend",           .appends = {0},           .blocks = {}},
        LayoutCase{.name = "EmptyAmongOthers",      .appends = {7, 0, 1, 16}, .blocks = {8, 8, 8}}),
    test::CaseName());
// clang-format on

enum class Form { kCopy, kBlock };

std::string FormName(const ::testing::TestParamInfo<Form>& info) {
  return info.param == Form::kCopy ? "Copy" : "Block";
}

// One take in the form given; a copy is read from out, where it was copied.
BlockBuffer::Taken Take(Form form, BlockBuffer& buffer, std::vector<std::uint8_t>& out,
                        Clock::time_point now) {
  if (form == Form::kBlock) return buffer.TakeBlock(now);
  BlockBuffer::Taken got = TakeCopy(buffer, out.data(), out.size(), now);
  got.data = out.data();
  return got;
}

class BackPressureTest : public ::testing::TestWithParam<Form> {};

// The queue is bounded by its block count: Append stops where it would start
// a block past max_blocks, and also leaves the room in the last block unused
// once max_blocks are queued. A copying take drops the blocks it empties at
// once; a block handed out in place stays queued until the next take.
TEST_P(BackPressureTest, AppendStopsAtMaxBlocksUntilATakeDropsABlock) {
  BlockBuffer buffer(kPacket, 4, 2, 1h);
  PatternSource source(buffer);
  EXPECT_FALSE(buffer.Full());
  // Three and a half blocks: four queued, the last one with room left.
  ASSERT_EQ(source.Append(3 * kPacket + 94, kStart), 3 * kPacket + 94);
  EXPECT_TRUE(buffer.Full());
  EXPECT_EQ(source.Append(100, kStart), 0u) << "the room left in the fourth block must stay unused";

  std::vector<std::uint8_t> out(kPacket);
  if (GetParam() == Form::kCopy) {
    const BlockBuffer::Taken taken = TakeCopy(buffer, out.data(), out.size(), kStart);
    ASSERT_EQ(taken.size, kPacket);
    EXPECT_EQ(PatternMismatch(out.data(), kPacket, 0), kPacket);
  } else {
    const BlockBuffer::Taken taken = buffer.TakeBlock(kStart);
    ASSERT_EQ(taken.size, kPacket);
    EXPECT_TRUE(buffer.Full()) << "the handed-out block must stay queued";
    EXPECT_EQ(source.Append(100, kStart), 0u);
    EXPECT_EQ(PatternMismatch(taken.data, kPacket, 0), kPacket);
    const BlockBuffer::Taken next = buffer.TakeBlock(kStart);
    ASSERT_EQ(next.size, kPacket) << "the second block lies in front of the reserve";
    EXPECT_EQ(PatternMismatch(next.data, kPacket, kPacket), kPacket);
  }
  EXPECT_FALSE(buffer.Full());
  // The room left in the fourth block, and one new block: full again.
  EXPECT_EQ(source.Append(3 * kPacket, kStart), 94 + kPacket);
  EXPECT_TRUE(buffer.Full());
  const std::uint64_t taken = GetParam() == Form::kCopy ? kPacket : 2 * kPacket;
  EXPECT_EQ(buffer.ReadableBytes(), source.offset() - taken);
  buffer.Close();
  EXPECT_EQ(DrainBlockLengths(buffer, taken).size(), GetParam() == Form::kCopy ? 4u : 3u);
}

INSTANTIATE_TEST_SUITE_P(Forms, BackPressureTest, ::testing::Values(Form::kCopy, Form::kBlock),
                         FormName);

class LentRoomTest : public ::testing::TestWithParam<Form> {};

// The writer copies into its room outside the monitor's lock, so the host's
// takes run between Room and Commit: they hand out none of the room, leave
// its bytes alone and do not move it, also when they drain the block it lies
// in or the whole queue; the commit then queues what the writer put there.
TEST_P(LentRoomTest, TakesBetweenRoomAndCommitLeaveTheRoomToTheWriter) {
  BlockBuffer buffer(kBlock, 4, 0, 1h);
  PatternSource source(buffer);
  std::uint64_t taken = 0;
  // Takes until a take gets nothing: a host that polls once more.
  auto take_all = [&] {
    std::vector<std::uint8_t> out(4 * kBlock);
    for (;;) {
      const BlockBuffer::Taken got = Take(GetParam(), buffer, out, kStart);
      if (got.size == 0) break;
      EXPECT_EQ(PatternMismatch(got.data, got.size, taken), got.size) << "at " << taken;
      taken += got.size;
    }
  };
  ASSERT_EQ(source.Append(kBlock + kPacket, kStart), kBlock + kPacket);

  struct Case {
    const char* where;
    std::size_t room_size;
  };
  for (const Case& c : {Case{"the rest of the last block", kPacket}, Case{"a new block", kBlock}}) {
    SCOPED_TRACE(c.where);
    const std::span<std::uint8_t> room = buffer.Room();
    ASSERT_EQ(room.size(), c.room_size);
    source.Fill(room, kPacket);
    const std::vector<std::uint8_t> written(room.begin(), room.begin() + kPacket);

    take_all();
    EXPECT_EQ(taken, source.offset()) << "a take handed out bytes of the room";
    EXPECT_EQ(buffer.ReadableBytes(), 0u);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), room.begin()))
        << "a take changed the room";
    const std::span<std::uint8_t> again = buffer.Room();
    EXPECT_EQ(again.data(), room.data()) << "a take moved the room";
    EXPECT_EQ(again.size(), room.size());

    buffer.Commit(kPacket, kStart);
    source.Committed(kPacket);
    EXPECT_EQ(buffer.ReadableBytes(), kPacket);
  }
  buffer.Close();
  take_all();
  EXPECT_EQ(taken, source.offset());
  EXPECT_TRUE(buffer.Ended());
}

INSTANTIATE_TEST_SUITE_P(Forms, LentRoomTest, ::testing::Values(Form::kCopy, Form::kBlock),
                         FormName);

class HostPauseTest : public ::testing::TestWithParam<Form> {};

// A queue allowed ten times the steady count, at a host's pace: a block
// written and taken per tick, then a pause that fills the queue to its bound,
// the catch-up, and the same pace again. The blocks made for the pause go
// back as the catch-up drains them, down to the steady count, and a host that
// keeps up before and after makes no block once the first ones are there.
TEST_P(HostPauseTest, APauseGrowsTheQueueToItsBoundAndTheCatchUpGivesTheBlocksBack) {
  constexpr std::size_t kBound = 10 * kSteadyBlocks;
  BlockBuffer buffer(kBlock, kBound, 3, 1h);
  PatternSource source(buffer);
  std::uint64_t taken = 0;
  std::vector<std::uint8_t> out(kBlock);
  // Takes until a take gets nothing, checking every byte and that a drained
  // block is never freed while the steady count keeps it.
  auto take_all = [&] {
    for (;;) {
      const std::size_t owned = buffer.BlocksOwned();
      const BlockBuffer::Taken got = Take(GetParam(), buffer, out, kStart);
      EXPECT_GE(buffer.BlocksOwned(), std::min(owned, kSteadyBlocks)) << "at " << taken;
      if (got.size == 0) break;
      ASSERT_EQ(PatternMismatch(got.data, got.size, taken), got.size) << "at " << taken;
      taken += got.size;
    }
  };
  auto keep_up = [&](int ticks) {
    for (int i = 0; i < ticks; ++i) {
      ASSERT_EQ(source.Append(kBlock, kStart), kBlock);
      take_all();
      EXPECT_LE(buffer.BlocksOwned(), kSteadyBlocks);
    }
  };

  keep_up(20);
  const std::size_t made = buffer.BlocksMade();
  keep_up(20);
  EXPECT_EQ(buffer.BlocksMade(), made) << "a host that keeps up made blocks";

  // The pause: the writer goes on until the bound stops it.
  const std::uint64_t before_pause = source.offset();
  source.Append(2 * kBound * kBlock, kStart);
  EXPECT_TRUE(buffer.Full());
  EXPECT_EQ(buffer.BlocksOwned(), kBound);
  EXPECT_EQ(source.offset() - before_pause, (kBound - 2) * kBlock)
      << "the two blocks of the reserve were queued before the pause";
  EXPECT_TRUE(buffer.Room().empty());

  take_all();
  EXPECT_EQ(taken, source.offset() - 2 * kBlock) << "all but the reserve after the catch-up";
  EXPECT_LE(buffer.BlocksOwned(), kSteadyBlocks) << "the pause's blocks were kept";
  const std::size_t made_in_pause = buffer.BlocksMade();
  EXPECT_GE(made_in_pause, made + kBound - kSteadyBlocks);

  keep_up(40);
  EXPECT_EQ(buffer.BlocksMade(), made_in_pause) << "a host that keeps up made blocks";
}

INSTANTIATE_TEST_SUITE_P(Forms, HostPauseTest, ::testing::Values(Form::kCopy, Form::kBlock),
                         FormName);

// The queue's bound from bufferMegabytes: rounded up to whole blocks, never
// below the queue a stream has without the key.
TEST(BlocksForTest, RoundsUpToWholeBlocksAndKeepsTheFloor) {
  struct Case {
    std::uint64_t bytes;
    std::size_t blocks;
  };
  for (const Case c :
       {Case{0, 10}, Case{1'000'000, 10}, Case{2'000'000, 11}, Case{20 * kBlockSize, 20},
        Case{20 * kBlockSize + 1, 21}, Case{30'000'000, 156}, Case{256'000'000, 1330}}) {
    EXPECT_EQ(BlocksFor(c.bytes, kBlockSize, 10), c.blocks) << c.bytes << " bytes";
  }
}

TEST(BlockBufferTest, ClosedBufferIsNeverFullAndTakesEverythingAppended) {
  BlockBuffer buffer(8, 2, 1);
  PatternSource source(buffer);
  EXPECT_EQ(source.Append(40, kStart), 16u);
  EXPECT_TRUE(buffer.Full());

  buffer.Close();
  EXPECT_FALSE(buffer.Full());
  EXPECT_TRUE(buffer.closed());
  EXPECT_FALSE(buffer.Ended()) << "queued bytes are still to be delivered";
  EXPECT_EQ(source.Append(24, kStart), 24u);
  buffer.Close();  // a second close changes nothing
  EXPECT_EQ(source.Append(12, kStart), 12u);
  EXPECT_EQ(buffer.ReadableBytes(), 52u);
  EXPECT_EQ(DrainBlockLengths(buffer, 0), (std::vector<std::size_t>{8, 8, 8, 8, 8, 8, 4}));
  EXPECT_EQ(buffer.ReadableBytes(), 0u);
  EXPECT_TRUE(buffer.Ended());
}

TEST(BlockBufferTest, DiscardedBufferLendsNoRoomAndHasEnded) {
  BlockBuffer buffer(kPacket, 2, 3);
  PatternSource source(buffer);
  EXPECT_EQ(source.Append(3 * kPacket, kStart), 2 * kPacket);
  ASSERT_TRUE(buffer.Full());

  buffer.Discard();
  EXPECT_FALSE(buffer.Full());
  EXPECT_TRUE(buffer.Ended());
  EXPECT_TRUE(buffer.Room().empty());
  EXPECT_EQ(source.Append(3 * kPacket, kStart), 0u);
  EXPECT_EQ(buffer.ReadableBytes(), 0u);
  EXPECT_EQ(buffer.Deliverable(kStart + 1h), 0u);
  std::vector<std::uint8_t> out(4 * kPacket);
  EXPECT_TRUE(TakeCopy(buffer, out.data(), out.size(), kStart + 1h).ended);
}

// The writer fills new blocks (from the spare list and fresh) and the room
// behind a handed-out block, a torn tail behind it is dropped and refilled,
// and a discard drops a commit; none of it may touch the bytes handed out.
TEST(BlockBufferTest, HandedOutBlockStaysIntactUntilTheNextTake) {
  BlockBuffer buffer(kBlock, 10, 0);
  PatternSource source(buffer);
  std::vector<std::uint8_t> out(2 * kBlock);
  source.Append(3 * kBlock, kStart);
  // Two drained blocks go to the spare list.
  ASSERT_EQ(TakeCopy(buffer, out.data(), 2 * kBlock, kStart).size, 2 * kBlock);

  BlockBuffer::Taken lent = buffer.TakeBlock(kStart);
  ASSERT_EQ(lent.size, kBlock);
  source.Append(4 * kBlock + kPacket, kStart);
  EXPECT_EQ(PatternMismatch(lent.data, lent.size, 2 * kBlock), kBlock);

  std::vector<std::uint8_t> rest(4 * kBlock);
  ASSERT_EQ(TakeCopy(buffer, rest.data(), rest.size(), kStart).size, 4 * kBlock);
  EXPECT_EQ(PatternMismatch(rest.data(), rest.size(), 3 * kBlock), rest.size());
  // The last block, with room that the writer goes on filling.
  lent = buffer.TakeBlock(kStart);
  ASSERT_EQ(lent.size, kPacket);
  source.Append(100, kStart);
  buffer.DropTail(100);
  source.Rewind(100);
  source.Append(kPacket, kStart);
  EXPECT_EQ(PatternMismatch(lent.data, lent.size, 7 * kBlock), kPacket);

  // The writer is copying into its room when the stream is abandoned: the
  // commit that follows is dropped.
  const std::span<std::uint8_t> room = buffer.Room();
  ASSERT_EQ(room.size(), kBlock) << "the last block is full: a spare one";
  buffer.Discard();
  std::fill(room.begin(), room.end(), std::uint8_t{0x5A});
  buffer.Commit(room.size(), At(10));
  EXPECT_EQ(buffer.ReadableBytes(), 0u);
  EXPECT_EQ(buffer.LastArrival(), kStart) << "a dropped commit brings nothing";
  buffer.DropTail(3 * kBlock);
  EXPECT_EQ(PatternMismatch(lent.data, lent.size, 7 * kBlock), kPacket);
}

TEST(BlockBufferTest, LastArrivalIsThatOfTheLastAppend) {
  BlockBuffer buffer(kBlock, 10, 3);
  PatternSource source(buffer);
  EXPECT_EQ(buffer.LastArrival(), std::nullopt);
  source.Append(10, At(5));
  source.Append(0, At(7));
  EXPECT_EQ(buffer.LastArrival(), At(5)) << "an empty append brings nothing";
  source.Append(2 * kBlock, At(9));
  EXPECT_EQ(buffer.LastArrival(), At(9));
}

}  // namespace

namespace {

// A new stream's first packets are deliverable at once, within the window and
// before the first delivery; then the reserve and the bound apply, and the
// blocks handed out begin on a packet and are whole.
constexpr auto kWindow = 300ms;
constexpr std::size_t kBig = 8 * kPacket;  // blocks of 8 packets

TEST(FirstPacketsTest, AreDeliverableAtOnceThenTheRuleAppliesAgain) {
  BlockBuffer buffer(kBig, 10, 3, 1h, kWindow);
  PatternSource source(buffer);
  source.Append(1000, At(0));  // five packets and 60 bytes of a sixth
  std::vector<std::uint8_t> out(kBig);
  const auto first = TakeCopy(buffer, out.data(), out.size(), At(1));
  EXPECT_EQ(first.size, 5 * kPacket);
  EXPECT_EQ(PatternMismatch(out.data(), first.size, 0), first.size);
  // From now on the reserve: nothing until three blocks are queued.
  source.Append(kBig, At(2));
  EXPECT_EQ(TakeCopy(buffer, out.data(), out.size(), At(3)).size, 0u);
}

TEST(FirstPacketsTest, WindowPassedWithoutADeliveryIsTheUsualRule) {
  BlockBuffer buffer(kBig, 10, 3, 1h, kWindow);
  PatternSource source(buffer);
  source.Append(1000, At(0));
  std::vector<std::uint8_t> out(kBig);
  EXPECT_EQ(TakeCopy(buffer, out.data(), out.size(), At(300)).size, 0u);
  EXPECT_EQ(buffer.Deliverable(At(299)), 5 * kPacket);
}

// The first delivery empties a full first block while the writer holds a
// fresh room, and a take drops that block before the commit: the commit's
// bytes stay in the block the writer filled, which the queue counts once.
TEST(FirstPacketsTest, AFreshRoomLentAtTheFirstDeliveryStaysOneBlock) {
  BlockBuffer buffer(kBig, 2, 3, 100ms, kWindow);
  PatternSource source(buffer);
  source.Append(kBig, At(0));
  const std::span<std::uint8_t> room = buffer.Room();
  source.Fill(room, 500);
  EXPECT_EQ(buffer.TakeBlock(At(1)).size, kBig);
  EXPECT_EQ(buffer.TakeBlock(At(2)).size, 0u);
  buffer.Commit(500, At(3));
  source.Committed(500);
  EXPECT_EQ(buffer.FreeBlocks(), 1u);
  EXPECT_FALSE(buffer.Full());
  const auto rest = buffer.TakeBlock(At(200));  // past the bound
  ASSERT_EQ(rest.size, 2 * kPacket);
  EXPECT_EQ(PatternMismatch(rest.data, rest.size, kBig), rest.size);
}

// In both forms, and with the writer in the middle of its copy when the first
// delivery comes: every block handed out afterwards is whole.
TEST(FirstPacketsTest, LaterBlocksAreWholeInEitherForm) {
  for (const bool room_lent : {false, true}) {
    SCOPED_TRACE(room_lent ? "a room lent at the first delivery" : "no room lent");
    BlockBuffer buffer(kBig, 10, 3, 1h, kWindow);
    PatternSource source(buffer);
    source.Append(1000, At(0));
    std::span<std::uint8_t> room;
    if (room_lent) {
      room = buffer.Room();
      source.Fill(room, 500);
    }
    const auto first = buffer.TakeBlock(At(1));
    EXPECT_EQ(first.size, 5 * kPacket);
    EXPECT_EQ(PatternMismatch(first.data, first.size, 0), first.size);
    if (room_lent) {
      buffer.Commit(500, At(2));
      source.Committed(500);
    }
    source.Append(6 * kBig, At(3));
    std::uint64_t offset = first.size;
    for (int i = 0; i < 3; ++i) {
      const auto block = buffer.TakeBlock(At(4));
      ASSERT_EQ(block.size, kBig) << "block " << i;
      EXPECT_EQ(PatternMismatch(block.data, block.size, offset), block.size);
      offset += block.size;
    }
  }
}

}  // namespace
