#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "monitor_test_util.h"
#include "stream_loader/block_size.h"
#include "stream_loader/stream_monitor.h"
#include "support/case_name.h"

using stream_loader::BlockBuffer;
using stream_loader::kTsPacketSize;
using stream_loader::StreamMonitor;

namespace {

using namespace std::chrono_literals;
using test::Call;
using test::Clock;
using test::PatternMismatch;

constexpr std::size_t kPacket = kTsPacketSize;

// Writes total_bytes of make(offset, size) in pieces of random size at full
// speed, then ends the transfer: the end of the stream reaches the takers that
// way. With break_after, each transfer breaks after about that many bytes, in
// the middle of a packet as a dropped connection does, and the next one goes
// on from its last whole packet, as the loader's reconnection does.
template <class Make>
bool WriteStream(StreamMonitor& monitor, std::uint64_t total_bytes, std::size_t max_piece,
                 std::uint64_t break_after, Make make) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> piece(1, max_piece);
  std::uniform_int_distribution<std::uint64_t> transfer_length(break_after / 2 + 1,
                                                               break_after * 3 / 2 + 1);
  std::uint64_t offset = 0;
  for (;;) {
    const std::uint64_t transfer_start = offset;
    const std::uint64_t transfer_end =
        break_after == 0 ? total_bytes : std::min(total_bytes, offset + transfer_length(random));
    while (offset < transfer_end) {
      const std::size_t size = std::min<std::uint64_t>(piece(random), transfer_end - offset);
      const std::vector<std::uint8_t> bytes = make(offset, size);
      if (!monitor.Write(bytes.data(), size, Clock::now())) return false;
      offset += size;
    }
    if (offset == total_bytes) break;
    const std::size_t torn = (offset - transfer_start) % kPacket;
    if (!monitor.BeginReconnectWait(torn) || !monitor.WaitBeforeAttempt(0ms) ||
        !monitor.BeginAttempt() || !monitor.Connected() || !monitor.ResponseArrived()) {
      return false;
    }
    offset -= torn;
  }
  monitor.End();
  return true;
}

// A poll that got nothing waits a little, as a host's timer would, but never
// long: waking is WaitForData's own concern, not what this test checks.
void PauseAfterEmptyTake(StreamMonitor& monitor) { monitor.WaitForData(Clock::now() + 2ms); }

enum class Form { kCopy, kBlock, kAlternating };

struct StressCase {
  std::string name;
  std::size_t block_size;
  std::size_t max_blocks;
  std::size_t min_ready_blocks;
  Clock::duration delivery_bound;
  Form form;
  std::size_t copy_size;
  std::uint64_t total_bytes;
  std::uint64_t break_after;
};

void PrintTo(const StressCase& c, std::ostream* os) { *os << c.name; }

class StreamMonitorStressTest : public ::testing::TestWithParam<StressCase> {};

// One writer against one taker, both at full speed: the taker must get the
// pattern back whole and in order and, where blocks and copies hold whole
// packets, never a torn packet before the end of the stream, across breaks
// too.
TEST_P(StreamMonitorStressTest, DeliversEveryByteInOrder) {
  const StressCase& c = GetParam();
  StreamMonitor monitor(c.block_size, c.max_blocks, c.min_ready_blocks, c.delivery_bound);
  test::StartStreaming(monitor);
  const bool whole_packets = c.block_size % kPacket == 0 && c.copy_size % kPacket == 0;

  Call writer(monitor, [&] {
    return WriteStream(monitor, c.total_bytes, 3 * c.block_size, c.break_after, test::Pattern);
  });
  Call taker(monitor, [&] {
    std::vector<std::uint8_t> out(c.copy_size);
    std::uint64_t offset = 0;
    for (std::size_t turn = 0;; ++turn) {
      const bool in_place =
          c.form == Form::kBlock || (c.form == Form::kAlternating && turn % 2 == 1);
      BlockBuffer::Taken taken;
      if (in_place) {
        taken = monitor.TakeBlock();
      } else {
        taken = monitor.TakeCopy(out.data(), out.size());
        taken.data = out.data();
      }
      if (taken.ended) break;
      if (taken.size == 0) {
        PauseAfterEmptyTake(monitor);
        continue;
      }
      const std::size_t good = PatternMismatch(taken.data, taken.size, offset);
      if (good != taken.size) {
        ADD_FAILURE() << "pattern broken at stream offset " << offset + good;
        break;
      }
      offset += taken.size;
      if (whole_packets && offset % kPacket != 0 && offset != c.total_bytes) {
        ADD_FAILURE() << "torn packet before the end, at " << offset;
        break;
      }
    }
    return offset;
  });

  // A stall would hang both threads; give up and release them instead.
  ASSERT_TRUE(taker.Returns(120s)) << "taker or writer stuck";
  ASSERT_TRUE(writer.Returns());
  EXPECT_TRUE(writer.Get());
  EXPECT_EQ(taker.Get(), c.total_bytes);
  EXPECT_EQ(monitor.ReadableBytes(), 0u);
}

// Totals end in a partial packet: the ended stream must still hand it out.
INSTANTIATE_TEST_SUITE_P(
    Shapes, StreamMonitorStressTest,
    ::testing::Values(
        StressCase{"LoaderCopy", kBlockSize, 10, 3, 150ms, Form::kCopy, kBlockSize,
                   (48u << 20) + 100, 0},
        StressCase{"LoaderBlock", kBlockSize, 10, 3, 150ms, Form::kBlock, kBlockSize,
                   (48u << 20) + 100, 0},
        StressCase{"LoaderAlternating", kBlockSize, 10, 3, 150ms, Form::kAlternating, 100'000,
                   (48u << 20) + 100, 0},
        // A transfer breaks every 1 MiB or so, its torn packet dropped.
        StressCase{"LoaderAlternatingWithBreaks", kBlockSize, 10, 3, 150ms, Form::kAlternating,
                   100'000, (16u << 20) + 100, 1u << 20},
        // No bound to wait for: every take cuts at a packet boundary.
        StressCase{"NoBoundAlternating", 10 * kPacket, 4, 3, 0ms, Form::kAlternating, 7 * kPacket,
                   (8u << 20) + 100, 0},
        // Copies larger than the queue drain it and wait for every new block.
        StressCase{"CopiesLargerThanTheBuffer", 4 * kPacket, 3, 2, 150ms, Form::kCopy, 13 * kPacket,
                   (8u << 20) + 100, 0},
        // Blocks smaller than a packet: the reserve and the cut meet mid-block.
        StressCase{"TinyBlocksAlternating", 7, 64, 2, 1ms, Form::kAlternating, 5, 1u << 20, 0},
        StressCase{"TinyBlocksWithBreaks", 7, 64, 2, 1ms, Form::kAlternating, 5, 1u << 20, 10000},
        // Three blocks: with two, a partly read first block and a short second
        // one can hold less than a packet, and the writer waits on the count.
        StressCase{"NoReserve", 1000, 3, 0, 150ms, Form::kAlternating, 333, 4u << 20, 0},
        StressCase{"ReserveEqualsLimit", 2 * kPacket, 4, 4, 1ms, Form::kBlock, 2 * kPacket,
                   (4u << 20) + 100, 0}),
    test::CaseName());

// What one take of many got: where its bytes lie in the stream.
struct Range {
  std::uint64_t offset;
  std::size_t size;
  bool operator<(const Range& other) const { return offset < other.offset; }
};

// Places a take by the packet index its first packet carries, and checks its
// bytes against the stream there.
std::optional<Range> Place(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return std::nullopt;  // every take starts a packet: at least its index
  std::uint64_t packet = 0;
  for (int i = 7; i >= 0; --i) packet = packet << 8 | data[i];
  const Range range{packet * kPacket, size};
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] != test::IndexedByte(range.offset + i)) return std::nullopt;
  }
  return range;
}

struct ConcurrentCase {
  std::string name;
  std::uint64_t total_bytes;
  std::uint64_t break_after;
};

void PrintTo(const ConcurrentCase& c, std::ostream* os) { *os << c.name; }

class ConcurrentTakersTest : public ::testing::TestWithParam<ConcurrentCase> {};

// Several takers at once, copying and in place, against one writer at full
// speed: together they must get every byte exactly once, and each take must be
// whole packets except for the stream's last one, across breaks too. Bytes
// handed out in place live only until the next take by anyone, so the
// in-place taker reads its block while the copying takers hold off; those run
// concurrently with each other and with the writer.
TEST_P(ConcurrentTakersTest, GetEveryByteOnce) {
  const std::uint64_t kTotal = GetParam().total_bytes;
  constexpr int kCopyTakers = 3;
  StreamMonitor monitor(kBlockSize, 10, 3, 1ms);
  test::StartStreaming(monitor);
  std::shared_mutex lent_block;

  Call writer(monitor, [&] {
    return WriteStream(monitor, kTotal, 3 * kBlockSize, GetParam().break_after, test::Indexed);
  });
  auto take_all = [&](bool in_place) {
    std::vector<std::uint8_t> out(in_place ? 0 : 5 * kPacket);
    std::vector<Range> ranges;
    for (;;) {
      BlockBuffer::Taken taken;
      std::optional<Range> placed;
      if (in_place) {
        std::unique_lock lock(lent_block);
        taken = monitor.TakeBlock();
        if (taken.size > 0) placed = Place(taken.data, taken.size);
      } else {
        std::shared_lock lock(lent_block);
        taken = monitor.TakeCopy(out.data(), out.size());
        if (taken.size > 0) placed = Place(out.data(), taken.size);
      }
      if (taken.ended) break;
      if (taken.size == 0) {
        PauseAfterEmptyTake(monitor);
        continue;
      }
      if (!placed) {
        ADD_FAILURE() << "a take of " << taken.size << " bytes is not where its packets say";
        break;
      }
      if (!ranges.empty() && placed->offset <= ranges.back().offset) {
        ADD_FAILURE() << "one taker got bytes out of order at " << placed->offset;
        break;
      }
      ranges.push_back(*placed);
    }
    return ranges;
  };
  std::vector<std::thread> threads;
  std::vector<std::vector<Range>> got(kCopyTakers + 1);
  for (int i = 0; i <= kCopyTakers; ++i) {
    threads.emplace_back([&, i] { got[i] = take_all(i == kCopyTakers); });
  }
  // Should the writer stall, the takers would never see the end: abandon the
  // stream for them, which they see as its end.
  if (!writer.Returns(120s)) monitor.Abort();
  for (std::thread& thread : threads) thread.join();
  ASSERT_TRUE(writer.Returns());
  EXPECT_TRUE(writer.Get());

  std::vector<Range> all;
  for (int i = 0; i <= kCopyTakers; ++i) {
    all.insert(all.end(), got[i].begin(), got[i].end());
  }
  std::sort(all.begin(), all.end());
  std::uint64_t end = 0;
  for (const Range& range : all) {
    ASSERT_EQ(range.offset, end) << "bytes lost or handed out twice";
    end += range.size;
    if (end % kPacket != 0) {
      EXPECT_EQ(end, kTotal) << "torn packet before the end";
    }
  }
  EXPECT_EQ(end, kTotal);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ConcurrentTakersTest,
    ::testing::Values(ConcurrentCase{"Unbroken", (48u << 20) / kPacket* kPacket + 100, 0},
                      ConcurrentCase{"WithBreaks", (16u << 20) / kPacket* kPacket + 100, 1u << 20}),
    test::CaseName());

}  // namespace
