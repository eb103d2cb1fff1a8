#include "stream_loader/block_buffer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "buffer_test_util.h"

namespace {

using namespace std::chrono_literals;
using test::Call;
using test::Pattern;
using test::PatternMismatch;

constexpr std::size_t kLoaderBlock = 192512;

// Feeds the byte pattern into a buffer, remembering how far it got.
class PatternSource {
 public:
  explicit PatternSource(BlockBuffer& buffer) : buffer_(buffer) {}
  std::size_t Write(std::size_t size) {
    const std::vector<std::uint8_t> bytes = Pattern(offset_, size);
    offset_ += size;
    return buffer_.Write(bytes.data(), bytes.size());
  }

 private:
  BlockBuffer& buffer_;
  std::uint64_t offset_ = 0;
};

// Drains a closed buffer with ReadBlock: the lengths show how the bytes lay in blocks.
std::vector<std::size_t> DrainBlockLengths(BlockBuffer& buffer, std::uint64_t offset) {
  std::vector<std::size_t> lengths;
  for (auto [data, length] = buffer.ReadBlock(); data != nullptr;
       std::tie(data, length) = buffer.ReadBlock()) {
    EXPECT_EQ(PatternMismatch(data, length, offset), length) << "block at " << offset;
    offset += length;
    lengths.push_back(length);
  }
  return lengths;
}

enum class Waiter { kRead, kReadBlock, kWaitForData };

class ThresholdTest : public ::testing::TestWithParam<Waiter> {
 protected:
  // Returns the byte count the waiter got (the threshold wait itself yields none).
  static std::size_t Wait(BlockBuffer& buffer, Waiter waiter, std::vector<std::uint8_t>& out) {
    switch (waiter) {
      case Waiter::kRead:
        return buffer.Read(out.data(), out.size());
      case Waiter::kReadBlock: {
        auto [data, length] = buffer.ReadBlock();
        if (data != nullptr) out.assign(data, data + length);
        return length;
      }
      case Waiter::kWaitForData:
        buffer.WaitForData();
        return 0;
    }
    return 0;
  }
};

TEST_P(ThresholdTest, WaitsUntilTheThirdBlockBegins) {
  BlockBuffer buffer(8, 10, 3);
  PatternSource source(buffer);
  EXPECT_EQ(buffer.ReadableBytes(), 0u);
  std::vector<std::uint8_t> out(8);
  Call waiter(buffer, [&] { return Wait(buffer, GetParam(), out); });
  EXPECT_TRUE(waiter.IsWaiting()) << "empty buffer";

  // Two full blocks are a reserve, not yet something to read.
  source.Write(16);
  EXPECT_TRUE(waiter.IsWaiting()) << "two full blocks";
  EXPECT_EQ(buffer.ReadableBytes(), 16u);

  source.Write(1);
  ASSERT_TRUE(waiter.Returns());
  const std::size_t got = waiter.Get();
  if (GetParam() != Waiter::kWaitForData) {
    ASSERT_EQ(got, 8u);
    EXPECT_EQ(PatternMismatch(out.data(), 8, 0), 8u);
  }
}

INSTANTIATE_TEST_SUITE_P(AllReads, ThresholdTest,
                         ::testing::Values(Waiter::kRead, Waiter::kReadBlock, Waiter::kWaitForData),
                         [](const auto& info) {
                           switch (info.param) {
                             case Waiter::kRead:
                               return std::string("Read");
                             case Waiter::kReadBlock:
                               return std::string("ReadBlock");
                             case Waiter::kWaitForData:
                               return std::string("WaitForData");
                           }
                           return std::string();
                         });

struct LayoutCase {
  std::vector<std::size_t> writes;
  std::vector<std::size_t> block_lengths;
};

class WriteLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WriteLayoutTest, FillsTheLastBlockBeforeStartingANewOne) {
  BlockBuffer buffer(8, 100, 1);
  PatternSource source(buffer);
  std::size_t total = 0;
  for (std::size_t size : GetParam().writes) {
    EXPECT_EQ(source.Write(size), size);
    total += size;
  }
  EXPECT_EQ(buffer.ReadableBytes(), total);
  buffer.Close();
  EXPECT_EQ(DrainBlockLengths(buffer, 0), GetParam().block_lengths);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteLayoutTest,
                         ::testing::Values(LayoutCase{{8}, {8}}, LayoutCase{{8, 1}, {8, 1}},
                                           LayoutCase{{5, 7}, {8, 4}}, LayoutCase{{20}, {8, 8, 4}},
                                           LayoutCase{{3, 3, 3}, {8, 1}}, LayoutCase{{0}, {}},
                                           LayoutCase{{7, 0, 1, 16}, {8, 8, 8}}));

TEST(BlockBufferTest, FullBufferHoldsTheWriterUntilABlockIsRemoved) {
  BlockBuffer buffer(8, 4, 2);
  PatternSource source(buffer);
  // Three and a half blocks: four queued, the last one with room left.
  Call first(buffer, [&] { return source.Write(28); });
  ASSERT_TRUE(first.Returns());

  Call blocked(buffer, [&] { return source.Write(10); });
  EXPECT_TRUE(blocked.IsWaiting());
  EXPECT_EQ(buffer.ReadableBytes(), 28u) << "the room left in the fourth block must stay unused";

  std::vector<std::uint8_t> out(8);
  ASSERT_EQ(buffer.Read(out.data(), 8), 8u);
  EXPECT_EQ(PatternMismatch(out.data(), 8, 0), 8u);
  ASSERT_TRUE(blocked.Returns());
  EXPECT_EQ(blocked.Get(), 10u);
  EXPECT_EQ(buffer.ReadableBytes(), 30u);

  buffer.Close();
  EXPECT_EQ(DrainBlockLengths(buffer, 8), (std::vector<std::size_t>{8, 8, 8, 6}));
}

TEST(BlockBufferTest, ReadBlockHandsOutWholeBlocksInPlaceAndReadContinuesBehindThem) {
  BlockBuffer buffer(kLoaderBlock, 10, 3);
  PatternSource source(buffer);
  source.Write(3 * kLoaderBlock + 1000);

  auto [data, length] = buffer.ReadBlock();
  ASSERT_NE(data, nullptr);
  ASSERT_EQ(length, kLoaderBlock);
  EXPECT_EQ(buffer.ReadableBytes(), 2 * kLoaderBlock + 1000);

  // The writer goes on behind the handed-out block without disturbing it.
  source.Write(kLoaderBlock);
  EXPECT_EQ(PatternMismatch(data, length, 0), length);

  std::vector<std::uint8_t> out(kLoaderBlock);
  ASSERT_EQ(buffer.Read(out.data(), kLoaderBlock), kLoaderBlock);
  EXPECT_EQ(PatternMismatch(out.data(), kLoaderBlock, kLoaderBlock), kLoaderBlock);

  ASSERT_EQ(buffer.Read(out.data(), 100), 100u);
  EXPECT_EQ(PatternMismatch(out.data(), 100, 2 * kLoaderBlock), 100u);
  // The rest of a partly read block and the start of the next, exactly one block's worth.
  ASSERT_EQ(buffer.Read(out.data(), kLoaderBlock), kLoaderBlock);
  EXPECT_EQ(PatternMismatch(out.data(), kLoaderBlock, 2 * kLoaderBlock + 100), kLoaderBlock);

  source.Write(kLoaderBlock);
  std::tie(data, length) = buffer.ReadBlock();
  ASSERT_EQ(length, kLoaderBlock - 100) << "what the front block still holds";
  EXPECT_EQ(PatternMismatch(data, length, 3 * kLoaderBlock + 100), length);
  EXPECT_EQ(buffer.ReadableBytes(), kLoaderBlock + 1000);
}

TEST(BlockBufferTest, CloseReleasesEveryWaitingReader) {
  BlockBuffer buffer(8, 4, 3);
  PatternSource source(buffer);
  source.Write(5);
  std::vector<std::uint8_t> out(20);
  Call read(buffer, [&] { return buffer.Read(out.data(), out.size()); });
  Call read_block(buffer, [&] { return buffer.ReadBlock(); });
  Call wait(buffer, [&] { buffer.WaitForData(); });
  Call wait_for(buffer, [&] { return buffer.WaitForDataFor(std::chrono::milliseconds::max()); });
  EXPECT_TRUE(read.IsWaiting());
  EXPECT_TRUE(read_block.IsWaiting());
  EXPECT_TRUE(wait.IsWaiting());
  EXPECT_TRUE(wait_for.IsWaiting());

  buffer.Close();
  ASSERT_TRUE(read.Returns());
  ASSERT_TRUE(read_block.Returns());
  ASSERT_TRUE(wait.Returns());
  ASSERT_TRUE(wait_for.Returns());
  EXPECT_TRUE(wait_for.Get());
  // Which of the two reads got the five bytes is up to the scheduler; they go
  // to exactly one of them.
  const std::size_t read_bytes = read.Get();
  const auto [data, length] = read_block.Get();
  EXPECT_EQ(read_bytes + length, 5u);
  EXPECT_EQ(data == nullptr, length == 0);
  // A block handed out in place is gone once the other read has run, so only
  // the copy can be looked at.
  if (read_bytes > 0) {
    EXPECT_EQ(PatternMismatch(out.data(), read_bytes, 0), 5u);
  }
}

TEST(BlockBufferTest, ClosedBufferIsDrainedWithoutWaiting) {
  BlockBuffer buffer(8, 4, 3);
  PatternSource source(buffer);
  source.Write(19);
  buffer.Close();

  std::vector<std::uint8_t> out(100);
  ASSERT_EQ(buffer.Read(out.data(), 5), 5u);
  auto [data, length] = buffer.ReadBlock();
  ASSERT_EQ(length, 3u) << "rest of the first block";
  EXPECT_EQ(PatternMismatch(data, length, 5), 3u);
  std::tie(data, length) = buffer.ReadBlock();
  ASSERT_EQ(length, 8u);
  EXPECT_EQ(PatternMismatch(data, length, 8), 8u);
  ASSERT_EQ(buffer.Read(out.data(), 100), 3u) << "only the partly filled last block is left";
  EXPECT_EQ(PatternMismatch(out.data(), 3, 16), 3u);

  EXPECT_EQ(buffer.Read(out.data(), 100), 0u);
  std::tie(data, length) = buffer.ReadBlock();
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(buffer.ReadableBytes(), 0u);
  buffer.WaitForData();
  EXPECT_TRUE(buffer.WaitForDataFor(0ms));
}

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
}

TEST(BlockBufferTest, WaitForDataForTimesOutBelowTheThreshold) {
  BlockBuffer buffer(8, 4, 3);
  PatternSource source(buffer);
  EXPECT_FALSE(buffer.WaitForDataFor(0ms));
  EXPECT_FALSE(buffer.WaitForDataFor(-5ms));
  source.Write(16);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(buffer.WaitForDataFor(30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  source.Write(1);
  EXPECT_TRUE(buffer.WaitForDataFor(0ms)) << "threshold already reached";
}

class WaitForDataForTest : public ::testing::TestWithParam<std::chrono::milliseconds> {};

TEST_P(WaitForDataForTest, ReturnsTrueWhenTheThresholdIsReachedMeanwhile) {
  BlockBuffer buffer(8, 4, 3);
  PatternSource source(buffer);
  Call wait(buffer, [&] { return buffer.WaitForDataFor(GetParam()); });
  EXPECT_TRUE(wait.IsWaiting());
  source.Write(17);
  ASSERT_TRUE(wait.Returns());
  EXPECT_TRUE(wait.Get());
}

// The longest time-out must not overflow the deadline into the past.
INSTANTIATE_TEST_SUITE_P(TimeOuts, WaitForDataForTest,
                         ::testing::Values(std::chrono::milliseconds(600'000),
                                           std::chrono::milliseconds(0xFFFFFFFFll),
                                           std::chrono::milliseconds::max()));

TEST(BlockBufferTest, OneNewBlockReleasesAllReadersWaitingTogether) {
  BlockBuffer buffer(8, 4, 2);
  PatternSource source(buffer);
  Call first(buffer, [&] { buffer.WaitForData(); });
  Call second(buffer, [&] { return buffer.WaitForDataFor(std::chrono::milliseconds::max()); });
  Call reader(buffer, [&] { return buffer.ReadBlock(); });
  EXPECT_TRUE(first.IsWaiting());
  EXPECT_TRUE(second.IsWaiting());
  EXPECT_TRUE(reader.IsWaiting());

  source.Write(9);
  // No later block and no close: the one append has to reach all of them.
  EXPECT_TRUE(first.Returns());
  EXPECT_TRUE(second.Returns());
  ASSERT_TRUE(reader.Returns());
  EXPECT_EQ(reader.Get().second, 8u);
}

}  // namespace
