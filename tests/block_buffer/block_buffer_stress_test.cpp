#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "buffer_test_util.h"
#include "stream_loader/block_buffer.h"

namespace {

using namespace std::chrono_literals;
using test::Call;
using test::Pattern;
using test::PatternMismatch;

enum class ReadForm { kCopy, kInPlace, kAlternating };

struct StressCase {
  std::string name;
  std::size_t block_size;
  std::size_t max_blocks;
  std::size_t min_ready_blocks;
  ReadForm form;
  std::size_t read_size;  // for the copying reads
  std::size_t total_bytes;
};

class BlockBufferStressTest : public ::testing::TestWithParam<StressCase> {};

// One writer with pieces of random size against one reader, both at full speed;
// the reader must get the pattern back whole and in order.
TEST_P(BlockBufferStressTest, DeliversEveryByteInOrder) {
  const StressCase& c = GetParam();
  BlockBuffer buffer(c.block_size, c.max_blocks, c.min_ready_blocks);

  Call writer(buffer, [&] {
    std::mt19937 random(12345);
    std::uniform_int_distribution<std::size_t> piece(1, 3 * c.block_size);
    std::uint64_t offset = 0;
    while (offset < c.total_bytes) {
      const std::size_t size = std::min<std::uint64_t>(piece(random), c.total_bytes - offset);
      const std::vector<std::uint8_t> bytes = Pattern(offset, size);
      if (buffer.Write(bytes.data(), size) != size) return false;
      offset += size;
    }
    buffer.Close();  // how the end of the stream reaches the reader
    return true;
  });

  Call reader(buffer, [&] {
    std::vector<std::uint8_t> out(c.read_size);
    std::uint64_t offset = 0;
    for (std::size_t turn = 0;; ++turn) {
      const bool in_place =
          c.form == ReadForm::kInPlace || (c.form == ReadForm::kAlternating && turn % 2 == 1);
      const std::uint8_t* data = out.data();
      std::size_t length = 0;
      if (in_place) {
        std::tie(data, length) = buffer.ReadBlock();
        if (data == nullptr) break;
      } else {
        length = buffer.Read(out.data(), out.size());
        if (length == 0) break;
      }
      const std::size_t good = PatternMismatch(data, length, offset);
      if (good != length) {
        ADD_FAILURE() << "pattern broken at stream offset " << offset + good;
        break;
      }
      offset += length;
    }
    return offset;
  });

  // A stall would hang both threads; give up and release them instead.
  ASSERT_TRUE(reader.Returns(120s)) << "reader or writer stuck";
  ASSERT_TRUE(writer.Returns());
  EXPECT_TRUE(writer.Get());
  EXPECT_EQ(reader.Get(), c.total_bytes);
  EXPECT_EQ(buffer.ReadableBytes(), 0u);
}

constexpr std::size_t kLoaderBlock = 192512;

INSTANTIATE_TEST_SUITE_P(
    Shapes, BlockBufferStressTest,
    ::testing::Values(
        StressCase{"LoaderCopy", kLoaderBlock, 10, 3, ReadForm::kCopy, kLoaderBlock, 48u << 20},
        StressCase{"LoaderInPlace", kLoaderBlock, 10, 3, ReadForm::kInPlace, kLoaderBlock,
                   48u << 20},
        StressCase{"LoaderAlternating", kLoaderBlock, 10, 3, ReadForm::kAlternating, 100'000,
                   48u << 20},
        // Reads larger than the buffer drain it and wait for every new block.
        StressCase{"ReadsLargerThanBuffer", 4096, 3, 2, ReadForm::kCopy, 5 * 4096 + 17, 8u << 20},
        StressCase{"TinyBlocksAlternating", 7, 3, 2, ReadForm::kAlternating, 5, 1u << 20},
        StressCase{"NoReserve", 1000, 2, 0, ReadForm::kAlternating, 333, 4u << 20},
        StressCase{"ThresholdEqualsLimit", 512, 4, 4, ReadForm::kInPlace, 512, 4u << 20}),
    [](const auto& info) { return info.param.name; });

}  // namespace
