// BlockBuffer driven by one thread through an operation sequence on a made-up
// time line, beside a model of the delivery rule that knows only stream
// offsets: bytes written, bytes taken, and where the last take dropped the
// emptied blocks. Blocks fill completely before the next one starts, so block
// i always holds stream bytes [i * block_size, (i + 1) * block_size). A write
// that would wait (max_blocks queued while open) is not made: the model says
// when.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <vector>

#include "fuzz_targets.h"
#include "stream_loader/block_buffer.h"
#include "stream_loader/delivery_rule.h"

namespace velkaro_fuzz {

namespace {

using Clock = BlockBuffer::Clock;

// A byte that depends on its position in the stream, so loss, repetition or
// reordering shows in the content and not only in the counts.
std::uint8_t StreamByte(std::uint64_t position) {
  return static_cast<std::uint8_t>((position * 0x9E3779B97F4A7C15ull) >> 56);
}

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return pos_ >= size_; }
  std::uint8_t Next() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::size_t Next16() { return Next() | static_cast<std::size_t>(Next()) << 8; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class Model {
 public:
  Model(std::size_t block_size, std::size_t max_blocks, std::size_t min_ready,
        std::int64_t bound_ms)
      : block_size_(block_size),
        max_blocks_(max_blocks),
        min_ready_(min_ready),
        bound_ms_(bound_ms) {}

  bool closed() const { return closed_; }
  bool discarded() const { return discarded_; }
  std::uint64_t taken() const { return taken_; }
  std::uint64_t unread() const { return discarded_ ? 0 : written_ - taken_; }
  void Close() { closed_ = true; }
  void Discard() { discarded_ = closed_ = true; }

  // How much one Write may carry without waiting: the writer waits whenever
  // max_blocks are queued, even with room in the last one.
  std::size_t WritableWithoutWait(std::size_t wanted) const {
    if (closed_) return wanted;
    const std::uint64_t queued = Queued();
    if (queued >= max_blocks_) return 0;
    const std::size_t back_room =
        written_ % block_size_ == 0 ? 0 : block_size_ - written_ % block_size_;
    return std::min<std::uint64_t>(wanted, back_room + (max_blocks_ - queued) * block_size_);
  }

  void Write(std::size_t n, std::int64_t at_ms) {
    if (discarded_ || n == 0) return;
    // A block's age is set by the write that finds it without unread bytes: a
    // new block, or a drained last block that still had room.
    if (written_ % block_size_ != 0 && taken_ == written_) arrival_[written_ / block_size_] = at_ms;
    for (std::uint64_t block = (written_ + block_size_ - 1) / block_size_;
         block * block_size_ < written_ + n; ++block) {
      arrival_[block] = at_ms;
    }
    written_ += n;
  }

  // What a take at now_ms may hand out; fronts_aged overrides the age test
  // for a reader that runs on the real clock instead.
  std::uint64_t Deliverable(std::int64_t now_ms, int fronts_aged = -1) const {
    const std::uint64_t rest = unread();
    if (rest == 0) return 0;
    if (closed_) return rest;
    std::uint64_t deliverable = 0;
    if (min_ready_ == 0) {
      deliverable = rest;
    } else if (Queued() >= min_ready_) {
      const std::uint64_t reserve_start = (BlocksBegun() - (min_ready_ - 1)) * block_size_;
      deliverable = std::min(reserve_start, written_) - taken_;
    }
    const bool aged = fronts_aged >= 0 ? fronts_aged == 1
                                       : now_ms - arrival_.at(taken_ / block_size_) >= bound_ms_;
    if (aged) deliverable = rest;
    const std::uint64_t end = (taken_ + deliverable) / kTsPacketSize * kTsPacketSize;
    return end > taken_ ? end - taken_ : 0;
  }

  // Every take first drops the emptied blocks in front; a copy also drops
  // those it empties, an in-place take leaves its block queued.
  std::uint64_t TakeCopy(std::size_t n, std::int64_t now_ms) {
    dropped_to_ = taken_;
    const std::uint64_t got = std::min<std::uint64_t>(Deliverable(now_ms), n);
    taken_ += got;
    dropped_to_ = taken_;
    return got;
  }
  std::uint64_t NextCopy(std::size_t n, std::int64_t now_ms) const {
    return std::min<std::uint64_t>(Deliverable(now_ms), n);
  }

  std::uint64_t TakeBlock(std::int64_t now_ms) {
    dropped_to_ = taken_;
    const std::uint64_t got = std::min(Deliverable(now_ms), FrontUnread());
    taken_ += got;
    return got;
  }
  std::uint64_t NextBlock(std::int64_t now_ms) const {
    return std::min(Deliverable(now_ms), FrontUnread());
  }

  bool Ended(std::uint64_t got) const {
    return got == 0 && (discarded_ || (closed_ && unread() == 0));
  }

 private:
  std::uint64_t BlocksBegun() const { return (written_ + block_size_ - 1) / block_size_; }
  // Blocks from the one the last take stopped in up to the last one begun.
  std::uint64_t Queued() const { return BlocksBegun() - dropped_to_ / block_size_; }
  std::uint64_t FrontUnread() const {
    return std::min((taken_ / block_size_ + 1) * block_size_, written_) - taken_;
  }

  const std::size_t block_size_;
  const std::size_t max_blocks_;
  const std::size_t min_ready_;
  const std::int64_t bound_ms_;
  bool closed_ = false;
  bool discarded_ = false;
  std::uint64_t written_ = 0;
  std::uint64_t taken_ = 0;
  std::uint64_t dropped_to_ = 0;
  std::map<std::uint64_t, std::int64_t> arrival_;
};

enum class Op {
  Write,
  TakeCopy,
  TakeBlock,
  ReadableBytes,
  Close,
  Discard,
  Advance,
  WaitPassed,
  kCount
};

void CheckBytes(const std::uint8_t* data, std::uint64_t size, std::uint64_t offset,
                const char* what) {
  for (std::uint64_t i = 0; i < size; ++i) {
    if (data[i] != StreamByte(offset + i)) Fail(what);
  }
}

}  // namespace

int BlockBufferOps(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // WaitDeliverable reads the real clock. The made-up time line lies a day
  // before it or a day after it, so that to the real clock every queued byte
  // is either far past the bound or not even arrived yet.
  const bool timeline_in_past = in.Next() % 2 == 0;
  const std::size_t block_size = 1 + in.Next16() % 800;
  const std::size_t max_blocks = 1 + in.Next() % 8;
  // Up to one past the limit: a reserve the writer can never fill, which
  // only the age bound or closing releases.
  const std::size_t min_ready = in.Next() % (max_blocks + 2);
  const std::int64_t bound_ms = in.Next();
  const std::size_t size_range = block_size * (max_blocks + 1) + 1;

  const Clock::time_point origin =
      Clock::now() + (timeline_in_past ? -std::chrono::hours(24) : std::chrono::hours(24));
  auto at = [&](std::int64_t ms) { return origin + std::chrono::milliseconds(ms); };

  BlockBuffer buffer(block_size, max_blocks, min_ready, std::chrono::milliseconds(bound_ms));
  Model model(block_size, max_blocks, min_ready, bound_ms);
  std::uint64_t written_total = 0;
  std::int64_t now_ms = 0;
  // The block handed out in place last, and what it held then: it must stay
  // untouched until the next take, also across a discard.
  const std::uint8_t* lent = nullptr;
  std::vector<std::uint8_t> lent_copy;
  int closed_writes = 0;

  while (!in.empty()) {
    const auto op = static_cast<Op>(in.Next() % static_cast<int>(Op::kCount));
    if (lent != nullptr && std::memcmp(lent, lent_copy.data(), lent_copy.size()) != 0) {
      Fail("a block handed out in place changed before the next take");
    }
    switch (op) {
      case Op::Write: {
        // Writes after Close are accepted unbounded; a few keep memory small.
        if (model.closed() && ++closed_writes > 16) break;
        const std::size_t n = model.WritableWithoutWait(in.Next16() % size_range);
        std::vector<std::uint8_t> bytes(n);
        for (std::size_t i = 0; i < n; ++i) bytes[i] = StreamByte(written_total + i);
        if (buffer.Write(bytes.data(), n, at(now_ms)) != n) Fail("Write() stored a short count");
        if (!model.discarded()) written_total += n;
        model.Write(n, now_ms);
        break;
      }
      case Op::TakeCopy: {
        const std::size_t n = in.Next16() % size_range;
        std::vector<std::uint8_t> out(n + 1, 0xA5);
        const std::uint64_t offset = model.taken();
        const BlockBuffer::Taken got = buffer.TakeCopy(out.data(), n, at(now_ms));
        const std::uint64_t expected = model.TakeCopy(n, now_ms);
        if (got.size != expected) Fail("TakeCopy() size differs from the rule");
        if (got.next != model.NextCopy(n, now_ms)) Fail("TakeCopy() next differs from the rule");
        if (got.ended != model.Ended(expected)) Fail("TakeCopy() ended differs from the rule");
        if (out[n] != 0xA5) Fail("TakeCopy() wrote past the size asked for");
        CheckBytes(out.data(), got.size, offset, "TakeCopy() bytes differ from the stream");
        lent = nullptr;
        break;
      }
      case Op::TakeBlock: {
        const std::uint64_t offset = model.taken();
        const BlockBuffer::Taken got = buffer.TakeBlock(at(now_ms));
        const std::uint64_t expected = model.TakeBlock(now_ms);
        if (got.size != expected) Fail("TakeBlock() size differs from the rule");
        if (got.next != model.NextBlock(now_ms)) Fail("TakeBlock() next differs from the rule");
        if (got.ended != model.Ended(expected)) Fail("TakeBlock() ended differs from the rule");
        if ((got.data != nullptr) != (got.size > 0)) Fail("TakeBlock() pointer without bytes");
        CheckBytes(got.data, got.size, offset, "TakeBlock() bytes differ from the stream");
        lent = got.size > 0 ? got.data : nullptr;
        lent_copy.assign(got.data, got.data + got.size);
        break;
      }
      case Op::ReadableBytes:
        if (buffer.ReadableBytes() != model.unread()) Fail("ReadableBytes() differs");
        break;
      case Op::Close:
        buffer.Close();
        model.Close();
        break;
      case Op::Discard:
        buffer.Discard();
        model.Discard();
        break;
      case Op::Advance:
        now_ms += in.Next();
        break;
      case Op::WaitPassed: {
        // A deadline already passed: the answer at once, and never a wait.
        const std::uint8_t ago = in.Next();
        const Clock::time_point deadline =
            ago == 0 ? Clock::time_point::min() : Clock::now() - std::chrono::milliseconds(ago);
        const bool expected = model.closed() || model.Deliverable(0, timeline_in_past ? 1 : 0) > 0;
        if (buffer.WaitDeliverable(deadline) != expected) {
          Fail("WaitDeliverable() disagrees with the rule");
        }
        break;
      }
      case Op::kCount:
        break;
    }
  }
  if (lent != nullptr && std::memcmp(lent, lent_copy.data(), lent_copy.size()) != 0) {
    Fail("a block handed out in place changed before the next take");
  }
  if (buffer.ReadableBytes() != model.unread()) Fail("ReadableBytes() differs at the end");
  return 0;
}

}  // namespace velkaro_fuzz
