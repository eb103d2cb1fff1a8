// BlockBuffer driven by one thread through an operation sequence on a made-up
// time line, beside a model of the delivery rule that knows only stream
// offsets: bytes kept, bytes taken, and where the last take dropped the
// emptied blocks. The stream is what the buffer keeps: a dropped tail takes
// bytes off its end and the next append goes on from there. Blocks fill
// completely before the next one starts and a dropped tail leaves the last
// block to be filled up, so block i always holds stream bytes
// [i * block_size, (i + 1) * block_size). Appends offer more than fits: the
// model says how much the buffer must take.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "fuzz_targets.h"
#include "stream_loader/block_buffer.h"
#include "stream_loader/delivery_rule.h"

namespace velkaro_fuzz {

namespace {

using Clock = BlockBuffer::Clock;

// A byte that depends on its position in the stream and on how many tails
// were dropped before it was appended, so loss, repetition, reordering or a
// dropped byte that stays shows in the content and not only in the counts.
std::uint8_t StreamByte(std::uint64_t position, std::uint64_t generation) {
  const std::uint64_t key = position + (generation << 40);
  return static_cast<std::uint8_t>((key * 0x9E3779B97F4A7C15ull) >> 56);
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
  std::uint64_t written() const { return written_; }
  std::uint64_t taken() const { return taken_; }
  std::uint64_t unread() const { return discarded_ ? 0 : written_ - taken_; }
  std::optional<std::int64_t> last_arrival() const { return last_arrival_; }
  void Close() { closed_ = true; }
  void Discard() { discarded_ = closed_ = true; }

  // The writer must wait whenever max_blocks are queued, even with room in
  // the last one.
  bool Full() const { return !closed_ && Queued() >= max_blocks_; }
  bool Ended() const { return discarded_ || (closed_ && unread() == 0); }

  // How much of `wanted` one Append takes: up to where a block past
  // max_blocks would start, everything once closed.
  std::size_t Appendable(std::size_t wanted) const {
    if (closed_) return wanted;  // a discarded buffer drops them, and counts them
    const std::uint64_t queued = Queued();
    if (queued >= max_blocks_) return 0;
    const std::size_t back_room =
        written_ % block_size_ == 0 ? 0 : block_size_ - written_ % block_size_;
    return std::min<std::uint64_t>(wanted, back_room + (max_blocks_ - queued) * block_size_);
  }

  // The byte an append puts at stream offset `position` now.
  std::uint8_t NewByte(std::uint64_t position) const { return StreamByte(position, generation_); }
  // The byte the stream holds at `position`.
  std::uint8_t ByteAt(std::uint64_t position) const {
    return StreamByte(position, std::prev(generations_.upper_bound(position))->second);
  }

  void Append(std::size_t n, std::int64_t at_ms) {
    if (discarded_ || n == 0) return;
    // A block's age is set by the append that finds it without unread bytes:
    // a new block, or a last block that was drained or had its tail dropped
    // and still has room.
    if (written_ % block_size_ != 0 && taken_ == written_) arrival_[written_ / block_size_] = at_ms;
    for (std::uint64_t block = (written_ + block_size_ - 1) / block_size_;
         block * block_size_ < written_ + n; ++block) {
      arrival_[block] = at_ms;
    }
    if (generations_.empty() || generations_.rbegin()->second != generation_) {
      generations_[written_] = generation_;
    }
    written_ += n;
    last_arrival_ = at_ms;
  }

  void DropTail(std::size_t n) {
    if (discarded_) return;
    written_ -= std::min<std::uint64_t>(n, written_ - taken_);
    // What comes next replaces the dropped bytes, and must not look like them.
    ++generation_;
    generations_.erase(generations_.lower_bound(written_), generations_.end());
  }

  // What a take at now_ms may hand out.
  std::uint64_t Deliverable(std::int64_t now_ms) const {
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
    if (now_ms - FrontArrival() >= bound_ms_) deliverable = rest;
    const std::uint64_t end = (taken_ + deliverable) / kTsPacketSize * kTsPacketSize;
    return end > taken_ ? end - taken_ : 0;
  }

  // When the oldest unread byte reaches the bound, if that is still to come.
  std::optional<std::int64_t> NextDue(std::int64_t now_ms) const {
    if (unread() == 0) return std::nullopt;
    const std::int64_t due = FrontArrival() + bound_ms_;
    return due > now_ms ? std::optional(due) : std::nullopt;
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

 private:
  std::uint64_t BlocksBegun() const { return (written_ + block_size_ - 1) / block_size_; }
  // Blocks from the one the last take stopped in up to the last one begun.
  std::uint64_t Queued() const { return BlocksBegun() - dropped_to_ / block_size_; }
  std::uint64_t FrontUnread() const {
    return std::min((taken_ / block_size_ + 1) * block_size_, written_) - taken_;
  }
  std::int64_t FrontArrival() const { return arrival_.at(taken_ / block_size_); }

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
  std::optional<std::int64_t> last_arrival_;
  // Stream offset where a run of bytes begins -> the generation it was
  // appended in.
  std::map<std::uint64_t, std::uint64_t> generations_;
  std::uint64_t generation_ = 0;
};

enum class Op {
  Append,
  TakeCopy,
  TakeBlock,
  ReadableBytes,
  Close,
  Discard,
  Advance,
  Query,
  DropTail,
  kCount
};

void CheckBytes(const Model& model, const std::uint8_t* data, std::uint64_t size,
                std::uint64_t offset, const char* what) {
  for (std::uint64_t i = 0; i < size; ++i) {
    if (data[i] != model.ByteAt(offset + i)) Fail(what);
  }
}

}  // namespace

int BlockBufferOps(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::size_t block_size = 1 + in.Next16() % 800;
  const std::size_t max_blocks = 1 + in.Next() % 8;
  // Up to one past the limit: a reserve the writer can never fill, which
  // only the age bound or closing releases.
  const std::size_t min_ready = in.Next() % (max_blocks + 2);
  const std::int64_t bound_ms = in.Next();
  const std::size_t size_range = block_size * (max_blocks + 1) + 1;

  // Any origin will do: the buffer reads no clock, only the times it is given.
  const Clock::time_point origin = Clock::time_point{} + std::chrono::hours(24);
  auto at = [&](std::int64_t ms) { return origin + std::chrono::milliseconds(ms); };

  BlockBuffer buffer(block_size, max_blocks, min_ready, std::chrono::milliseconds(bound_ms));
  Model model(block_size, max_blocks, min_ready, bound_ms);
  std::int64_t now_ms = 0;
  // The block handed out in place last, and what it held then: it must stay
  // untouched until the next take, also across a dropped tail and a discard.
  const std::uint8_t* lent = nullptr;
  std::vector<std::uint8_t> lent_copy;
  int closed_appends = 0;

  while (!in.empty()) {
    const auto op = static_cast<Op>(in.Next() % static_cast<int>(Op::kCount));
    if (lent != nullptr && std::memcmp(lent, lent_copy.data(), lent_copy.size()) != 0) {
      Fail("a block handed out in place changed before the next take");
    }
    switch (op) {
      case Op::Append: {
        // Appends after Close are taken unbounded; a few keep memory small.
        if (model.closed() && ++closed_appends > 16) break;
        const std::size_t wanted = in.Next16() % size_range;
        std::vector<std::uint8_t> bytes(wanted);
        for (std::size_t i = 0; i < wanted; ++i) bytes[i] = model.NewByte(model.written() + i);
        const std::size_t expected = model.Appendable(wanted);
        if (buffer.Append(bytes.data(), wanted, at(now_ms)) != expected) {
          Fail("Append() took another count than the rule allows");
        }
        model.Append(expected, now_ms);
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
        if (got.ended != (expected == 0 && model.Ended())) {
          Fail("TakeCopy() ended differs from the rule");
        }
        if (out[n] != 0xA5) Fail("TakeCopy() wrote past the size asked for");
        CheckBytes(model, out.data(), got.size, offset, "TakeCopy() bytes differ from the stream");
        lent = nullptr;
        break;
      }
      case Op::TakeBlock: {
        const std::uint64_t offset = model.taken();
        const BlockBuffer::Taken got = buffer.TakeBlock(at(now_ms));
        const std::uint64_t expected = model.TakeBlock(now_ms);
        if (got.size != expected) Fail("TakeBlock() size differs from the rule");
        if (got.next != model.NextBlock(now_ms)) Fail("TakeBlock() next differs from the rule");
        if (got.ended != (expected == 0 && model.Ended())) {
          Fail("TakeBlock() ended differs from the rule");
        }
        if ((got.data != nullptr) != (got.size > 0)) Fail("TakeBlock() pointer without bytes");
        CheckBytes(model, got.data, got.size, offset, "TakeBlock() bytes differ from the stream");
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
      case Op::Query: {
        // What the monitor's waits go by, at a time up to 255 ms ahead.
        const std::int64_t then = now_ms + in.Next();
        if (buffer.Deliverable(at(then)) != model.Deliverable(then)) {
          Fail("Deliverable() differs from the rule");
        }
        const std::optional<Clock::time_point> due = buffer.NextDue(at(then));
        const std::optional<std::int64_t> model_due = model.NextDue(then);
        if (due.has_value() != model_due.has_value() || (due && *due != at(*model_due))) {
          Fail("NextDue() differs from the rule");
        }
        if (buffer.Full() != model.Full()) Fail("Full() differs from the rule");
        if (buffer.Ended() != model.Ended()) Fail("Ended() differs from the rule");
        if (buffer.closed() != model.closed()) Fail("closed() differs");
        const auto last = buffer.LastArrival();
        const auto model_last = model.last_arrival();
        if (last.has_value() != model_last.has_value() || (last && *last != at(*model_last))) {
          Fail("LastArrival() differs");
        }
        break;
      }
      case Op::DropTail: {
        const std::size_t n = in.Next16() % size_range;
        buffer.DropTail(n);
        model.DropTail(n);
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
