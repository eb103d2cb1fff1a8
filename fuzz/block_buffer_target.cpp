// BlockBuffer driven by one thread through the calls the stream's writer and
// reader make, in any order the monitor's lock allows, on a made-up time line:
// the writer lends a room, fills it in parts and commits some of it while the
// reader takes in between, and a copying take consumes its pieces, lets any
// other step run, and only then copies them and drops what it emptied. Beside
// it runs a model of the delivery rule that knows only stream offsets: bytes
// kept, bytes taken, and where the last take dropped the emptied blocks. The
// stream is what the buffer keeps: a dropped tail takes bytes off its end and
// the next commit goes on from there. Blocks fill completely before the next
// one starts and a dropped tail leaves the last block to be filled up, so
// blocks are block_size long and back to back; only a new stream's first
// delivery, with the first packets' window on, may end the first block early
// (where that delivery ended), and the blocks after it begin there.
// Writes offer more than fits: the model says how much the buffer must take.
// The blocks the buffer owns are accounted too: a bound of up to 263 blocks
// lets a write stand for a host's pause that fills it, and the takes after it
// must give back what the steady count does not keep, keep what it does, and
// a new block may be made only when no spare is left.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_targets.h"
#include "stream_loader/block_buffer.h"
#include "stream_loader/delivery_rule.h"

using stream_loader::BlockBuffer;
using stream_loader::kTsPacketSize;

namespace velkaro_fuzz {

namespace {

using Clock = BlockBuffer::Clock;
using Pieces = std::vector<std::span<const std::uint8_t>>;

// A byte that depends on its position in the stream and on how many tails
// were dropped before it was written, so loss, repetition, reordering or a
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
        std::int64_t bound_ms, std::int64_t first_packets_ms)
      : block_size_(block_size),
        max_blocks_(max_blocks),
        min_ready_(min_ready),
        bound_ms_(bound_ms),
        first_packets_ms_(first_packets_ms),
        first_block_end_(block_size) {}

  bool closed() const { return closed_; }
  bool discarded() const { return discarded_; }
  std::uint64_t written() const { return written_; }
  std::uint64_t taken() const { return taken_; }
  std::uint64_t unread() const { return discarded_ ? 0 : written_ - taken_; }
  std::optional<std::int64_t> last_arrival() const { return last_arrival_; }
  // How often the first block was ended early: a room lent after it lies
  // elsewhere than where the last commit ended.
  int first_block_endings() const { return first_block_endings_; }
  void Close() { closed_ = true; }
  void Discard() { discarded_ = closed_ = true; }

  // The writer must wait whenever max_blocks are queued, even with room in
  // the last one.
  bool Full() const { return !closed_ && Queued() >= max_blocks_; }
  bool Ended() const { return discarded_ || (closed_ && unread() == 0); }
  // Blocks from the one the last take stopped in up to the last one begun.
  std::uint64_t Queued() const { return BlocksBegun() - dropped_block_; }

  // What Room lends: the rest of the last block, else a new one.
  std::size_t RoomSize() const {
    if (discarded_ || Full()) return 0;
    return BlockEnd(BlockOf(written_)) - written_;
  }
  // Room was asked for: a room lent stays lent until the next commit.
  void Lend() {
    if (RoomSize() > 0) room_lent_ = true;
  }

  // How much of `wanted` a writer that does not wait gets in: up to where a
  // block past max_blocks would start, everything once closed, nothing once
  // discarded.
  std::size_t Writable(std::size_t wanted) const {
    if (discarded_) return 0;
    if (closed_) return wanted;
    const std::uint64_t queued = Queued();
    if (queued >= max_blocks_) return 0;
    const std::uint64_t block = BlockOf(written_);
    const std::uint64_t back_room = written_ == BlockStart(block) ? 0 : BlockEnd(block) - written_;
    return std::min<std::uint64_t>(wanted, back_room + (max_blocks_ - queued) * block_size_);
  }

  // The byte a write puts at stream offset `position` now.
  std::uint8_t NewByte(std::uint64_t position) const { return StreamByte(position, generation_); }
  // The byte the stream holds at `position`.
  std::uint8_t ByteAt(std::uint64_t position) const {
    return StreamByte(position, std::prev(generations_.upper_bound(position))->second);
  }

  void Commit(std::size_t n, std::int64_t at_ms) {
    room_lent_ = false;
    if (discarded_ || n == 0) return;
    if (!first_arrival_) first_arrival_ = at_ms;
    // A block's age is set by the commit that finds it without unread bytes:
    // a new block, or a last block that was drained or had its tail dropped
    // and still has room.
    const std::uint64_t last = BlockOf(written_);
    const bool in_last = written_ != BlockStart(last);
    if (in_last && taken_ == written_) arrival_[last] = at_ms;
    for (std::uint64_t block = in_last ? last + 1 : last; BlockStart(block) < written_ + n;
         ++block) {
      arrival_[block] = at_ms;
    }
    if (generations_.empty() || generations_.rbegin()->second != generation_) {
      generations_[written_] = generation_;
    }
    written_ += n;
    last_arrival_ = at_ms;
    // The first delivery came while this room was lent in the first block.
    if (end_pending_) {
      end_pending_ = false;
      if (Queued() == 1) EndFirstBlock();
    }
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
    if (min_ready_ == 0 || FirstPacketsDue(now_ms)) {
      deliverable = rest;
    } else if (Queued() >= min_ready_) {
      const std::uint64_t reserve_start = BlockStart(BlocksBegun() - (min_ready_ - 1));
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

  // Every take first drops the emptied blocks in front; a copying take drops
  // those it empties once it has copied them, an in-place take leaves its
  // block queued.
  std::uint64_t TakePieces(std::size_t n, std::int64_t now_ms) {
    dropped_block_ = BlockOf(taken_);
    const std::uint64_t got = std::min<std::uint64_t>(Deliverable(now_ms), n);
    Consume(got);
    return got;
  }
  std::uint64_t DropTaken(std::size_t n, std::int64_t now_ms) {
    dropped_block_ = BlockOf(taken_);
    return std::min<std::uint64_t>(Deliverable(now_ms), n);
  }

  std::uint64_t TakeBlock(std::int64_t now_ms) {
    dropped_block_ = BlockOf(taken_);
    const std::uint64_t got = std::min(Deliverable(now_ms), FrontUnread());
    Consume(got);
    return got;
  }
  std::uint64_t NextBlock(std::int64_t now_ms) const {
    return std::min(Deliverable(now_ms), FrontUnread());
  }

 private:
  // The block that holds stream offset `position`, and where block i begins.
  std::uint64_t BlockOf(std::uint64_t position) const {
    return position < first_block_end_ ? 0 : 1 + (position - first_block_end_) / block_size_;
  }
  std::uint64_t BlockStart(std::uint64_t block) const {
    return block == 0 ? 0 : first_block_end_ + (block - 1) * block_size_;
  }
  std::uint64_t BlockEnd(std::uint64_t block) const { return BlockStart(block + 1); }
  std::uint64_t BlocksBegun() const { return written_ == 0 ? 0 : BlockOf(written_ - 1) + 1; }
  std::uint64_t FrontUnread() const {
    return std::min(BlockEnd(BlockOf(taken_)), written_) - taken_;
  }
  std::int64_t FrontArrival() const { return arrival_.at(BlockOf(taken_)); }

  bool FirstPacketsDue(std::int64_t now_ms) const {
    return taken_ == 0 && first_arrival_ && now_ms - *first_arrival_ < first_packets_ms_;
  }
  void Consume(std::uint64_t n) {
    const bool first = taken_ == 0 && n > 0;
    taken_ += n;
    if (!first || first_packets_ms_ == 0 || Queued() != 1 || max_blocks_ < 2) return;
    // With a room lent in the first block the block ends at that room's
    // commit; a fresh room lent means the first block is full.
    if (room_lent_) {
      end_pending_ = written_ < first_block_end_;
    } else {
      EndFirstBlock();
    }
  }
  // The first block ends at the bytes taken so far; what it held beyond them
  // begins the next block, as old as the first block's oldest byte.
  void EndFirstBlock() {
    if (written_ > taken_) arrival_[1] = arrival_.at(0);
    first_block_end_ = taken_;
    ++first_block_endings_;
  }

  const std::size_t block_size_;
  const std::size_t max_blocks_;
  const std::size_t min_ready_;
  const std::int64_t bound_ms_;
  const std::int64_t first_packets_ms_;
  std::uint64_t first_block_end_;
  std::optional<std::int64_t> first_arrival_;
  bool room_lent_ = false;
  bool end_pending_ = false;
  int first_block_endings_ = 0;
  bool closed_ = false;
  bool discarded_ = false;
  std::uint64_t written_ = 0;
  std::uint64_t taken_ = 0;
  // The block the last take stopped in: those before it were dropped. Kept
  // as a block, not an offset: the first block's early end moves the blocks
  // after it, not what a take dropped before.
  std::uint64_t dropped_block_ = 0;
  std::map<std::uint64_t, std::int64_t> arrival_;
  std::optional<std::int64_t> last_arrival_;
  // Stream offset where a run of bytes begins -> the generation it was
  // written in.
  std::map<std::uint64_t, std::uint64_t> generations_;
  std::uint64_t generation_ = 0;
};

enum class Op {
  Write,       // the writer's whole loop, as the monitor runs it, without waiting
  Lend,        // Room
  Fill,        // the writer copies part of its room
  Commit,      // n up to the room's size
  Copy,        // a copying take with nothing between its steps
  TakePieces,  // a copying take's first step
  CopyOut,     // its copy and DropTaken
  TakeBlock,
  Close,
  Discard,
  Advance,
  Query,
  DropTail,
  kCount
};

bool Overlap(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.empty() || b.empty()) return false;
  const std::less<const std::uint8_t*> before;
  return before(a.data(), b.data() + b.size()) && before(b.data(), a.data() + a.size());
}

bool Same(std::span<const std::uint8_t> bytes, const std::vector<std::uint8_t>& copy) {
  return std::equal(bytes.begin(), bytes.end(), copy.begin(), copy.end());
}

// The whole run: the buffer, its model, and what each side holds on loan.
class Run {
 public:
  Run(std::size_t block_size, std::size_t max_blocks, std::size_t min_ready, std::int64_t bound_ms,
      std::int64_t first_packets_ms)
      : block_size_(block_size),
        max_blocks_(max_blocks),
        steady_blocks_(std::min(max_blocks, stream_loader::kSteadyBlocks)),
        buffer_(block_size, max_blocks, min_ready, std::chrono::milliseconds(bound_ms),
                std::chrono::milliseconds(first_packets_ms)),
        model_(block_size, max_blocks, min_ready, bound_ms, first_packets_ms) {}

  void Step(Op op, Input& in) {
    const std::size_t owned_before = buffer_.BlocksOwned();
    switch (op) {
      case Op::Write:
        Write(in.Next16() % SizeRange());
        break;
      case Op::Lend:
        Lend();
        break;
      case Op::Fill:
        if (room_) Fill(std::min(room_->span.size(), room_->filled + in.Next16() % SizeRange()));
        break;
      case Op::Commit:
        Commit(in.Next16());
        break;
      case Op::Copy:
        if (TakePieces(in.Next16() % SizeRange())) CopyOut();
        break;
      case Op::TakePieces:
        TakePieces(in.Next16() % SizeRange());
        break;
      case Op::CopyOut:
        if (pieces_) CopyOut();
        break;
      case Op::TakeBlock:
        TakeBlock();
        break;
      case Op::Close:
        buffer_.Close();
        model_.Close();
        break;
      case Op::Discard:
        buffer_.Discard();
        model_.Discard();
        break;
      case Op::Advance:
        now_ms_ += in.Next();
        break;
      case Op::Query:
        Query(now_ms_ + in.Next());
        break;
      case Op::DropTail: {
        // The writer drops a tail only between its rooms: one lent before
        // is given up, uncommitted.
        room_.reset();
        continues_at_ = nullptr;
        const std::size_t n = in.Next16() % SizeRange();
        buffer_.DropTail(n);
        model_.DropTail(n);
        break;
      }
      case Op::kCount:
        break;
    }
    Check();
    const bool take =
        op == Op::Copy || op == Op::TakePieces || op == Op::CopyOut || op == Op::TakeBlock;
    if (take && buffer_.BlocksOwned() < std::min(owned_before, steady_blocks_)) {
      Fail("a take freed a block that the steady count keeps");
    }
  }

 private:
  // The writer's room: the span it was lent, the stream offset of its first
  // byte, and the bytes it has put there so far.
  struct Room {
    std::span<std::uint8_t> span;
    std::uint64_t offset = 0;
    std::size_t filled = 0;
    std::vector<std::uint8_t> bytes;
  };
  // The pieces of a copying take between TakePieces and DropTaken, what they
  // held, and the size asked for.
  struct HeldPieces {
    Pieces pieces;
    std::vector<std::uint8_t> bytes;
    std::size_t asked = 0;
  };
  // The block handed out in place last.
  struct HeldBlock {
    std::span<const std::uint8_t> span;
    std::vector<std::uint8_t> bytes;
  };

  Clock::time_point At(std::int64_t ms) const { return origin_ + std::chrono::milliseconds(ms); }
  std::size_t SizeRange() const { return block_size_ * (max_blocks_ + 1) + 1; }

  // Room, checked: the size the model says, the same span while one is lent,
  // and never bytes a take handed out that are still on loan.
  std::span<std::uint8_t> Lend() {
    const std::size_t made = buffer_.BlocksMade();
    const std::size_t owned = buffer_.BlocksOwned();
    const std::span<std::uint8_t> span = buffer_.Room();
    model_.Lend();
    // Made only when every block owned is queued: no spare, no room lent.
    if (buffer_.BlocksMade() > made && owned != model_.Queued()) {
      Fail("Room() made a block while the buffer had one to spare");
    }
    if (span.size() != model_.RoomSize()) Fail("Room() lent another size than the rule allows");
    if (room_ && !model_.discarded()) {
      if (span.data() != room_->span.data() || span.size() != room_->span.size()) {
        Fail("Room() asked for again before the commit moved the room");
      }
      return span;
    }
    if (span.empty()) return span;  // a room lent before a discard stays the writer's
    if (continues_at_ != nullptr && span.data() != continues_at_) {
      Fail("Room() after a commit did not go on where the commit ended");
    }
    if (pieces_) {
      for (const auto piece : pieces_->pieces) {
        if (Overlap(span, piece)) Fail("Room() lent bytes of pieces still on loan");
      }
    }
    if (block_ && Overlap(span, block_->span)) Fail("Room() lent bytes of the block handed out");
    room_ = Room{span, model_.written(), 0, {}};
    return span;
  }

  // The writer copies its room up to `end`.
  void Fill(std::size_t end) {
    for (std::size_t i = room_->filled; i < end; ++i) {
      const std::uint8_t byte = model_.NewByte(room_->offset + i);
      room_->span[i] = byte;
      room_->bytes.push_back(byte);
    }
    room_->filled = std::max(room_->filled, end);
  }

  void Commit(std::size_t wanted) {
    if (!room_) {
      // Committing nothing without a room changes nothing but ends a loan.
      buffer_.Commit(0, At(now_ms_));
      model_.Commit(0, now_ms_);
      return;
    }
    const std::size_t n = wanted % (room_->span.size() + 1);
    Fill(n);
    const int endings = model_.first_block_endings();
    buffer_.Commit(n, At(now_ms_));
    model_.Commit(n, now_ms_);
    continues_at_ = n < room_->span.size() ? room_->span.data() + n : nullptr;
    if (model_.first_block_endings() != endings) continues_at_ = nullptr;
    room_.reset();
  }

  void Write(std::size_t wanted) {
    // Writes after Close are taken unbounded; a few keep memory small.
    if (model_.closed() && ++closed_writes_ > 16) return;
    const std::size_t expected = model_.Writable(wanted);
    // A first block ended by a commit of this write holds less than counted.
    const int endings = model_.first_block_endings();
    std::size_t written = 0;
    while (written < wanted) {
      const std::span<std::uint8_t> span = Lend();
      if (span.empty()) break;
      const std::size_t n = std::min(span.size(), wanted - written);
      Fill(n);
      Commit(n);
      written += n;
      Check();
    }
    if (written != expected && model_.first_block_endings() == endings) {
      Fail("a write got another count in than the rule allows");
    }
  }

  // A take ends the loan of what the take before it handed out.
  void EndLoans() {
    pieces_.reset();
    block_.reset();
  }

  bool TakePieces(std::size_t n) {
    EndLoans();
    Pieces pieces;
    const std::uint64_t offset = model_.taken();
    const int endings = model_.first_block_endings();
    const BlockBuffer::Taken got = buffer_.TakePieces(n, At(now_ms_), pieces);
    const std::uint64_t expected = model_.TakePieces(n, now_ms_);
    if (model_.first_block_endings() != endings) continues_at_ = nullptr;
    if (got.size != expected) Fail("TakePieces() size differs from the rule");
    if (got.next != 0) Fail("TakePieces() answered next before DropTaken");
    if (got.ended != (expected == 0 && model_.Ended())) {
      Fail("TakePieces() ended differs from the rule");
    }
    if (got.data != nullptr) Fail("TakePieces() gave a pointer");
    std::vector<std::uint8_t> bytes;
    for (const auto piece : pieces) {
      if (piece.empty()) Fail("TakePieces() handed out an empty piece");
      if (room_ && Overlap(piece, room_->span)) Fail("TakePieces() handed out the lent room");
      bytes.insert(bytes.end(), piece.begin(), piece.end());
    }
    if (bytes.size() != got.size) Fail("TakePieces() pieces do not add up to its size");
    CheckStream(bytes, offset, "TakePieces() bytes differ from the stream");
    // Only a take that got something goes on to copy and drop.
    if (got.size > 0) pieces_ = HeldPieces{std::move(pieces), std::move(bytes), n};
    return pieces_.has_value();
  }

  void CopyOut() {
    std::vector<std::uint8_t> out(pieces_->bytes.size() + 1, 0xA5);
    BlockBuffer::CopyPieces(pieces_->pieces, out.data());
    if (out.back() != 0xA5) Fail("CopyPieces() wrote past the pieces");
    out.pop_back();
    if (out != pieces_->bytes) Fail("CopyPieces() copied other bytes than the pieces held");
    const std::size_t next = buffer_.DropTaken(pieces_->asked, At(now_ms_));
    if (next != model_.DropTaken(pieces_->asked, now_ms_)) {
      Fail("DropTaken() next differs from the rule");
    }
    pieces_.reset();
  }

  void TakeBlock() {
    EndLoans();
    const std::uint64_t offset = model_.taken();
    const int endings = model_.first_block_endings();
    const BlockBuffer::Taken got = buffer_.TakeBlock(At(now_ms_));
    const std::uint64_t expected = model_.TakeBlock(now_ms_);
    if (model_.first_block_endings() != endings) continues_at_ = nullptr;
    if (got.size != expected) Fail("TakeBlock() size differs from the rule");
    if (got.next != model_.NextBlock(now_ms_)) Fail("TakeBlock() next differs from the rule");
    if (got.ended != (expected == 0 && model_.Ended())) {
      Fail("TakeBlock() ended differs from the rule");
    }
    if ((got.data != nullptr) != (got.size > 0)) Fail("TakeBlock() pointer without bytes");
    if (got.size == 0) return;
    const std::span<const std::uint8_t> span(got.data, got.size);
    if (room_ && Overlap(span, room_->span)) Fail("TakeBlock() handed out the lent room");
    block_ = HeldBlock{span, {span.begin(), span.end()}};
    CheckStream(block_->bytes, offset, "TakeBlock() bytes differ from the stream");
  }

  // What the monitor's waits go by, at a time up to 255 ms ahead.
  void Query(std::int64_t then) {
    if (buffer_.Deliverable(At(then)) != model_.Deliverable(then)) {
      Fail("Deliverable() differs from the rule");
    }
    const std::optional<Clock::time_point> due = buffer_.NextDue(At(then));
    const std::optional<std::int64_t> model_due = model_.NextDue(then);
    if (due.has_value() != model_due.has_value() || (due && *due != At(*model_due))) {
      Fail("NextDue() differs from the rule");
    }
    const auto last = buffer_.LastArrival();
    const auto model_last = model_.last_arrival();
    if (last.has_value() != model_last.has_value() || (last && *last != At(*model_last))) {
      Fail("LastArrival() differs");
    }
  }

  void CheckStream(const std::vector<std::uint8_t>& bytes, std::uint64_t offset,
                   const char* what) const {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] != model_.ByteAt(offset + i)) Fail(what);
    }
  }

  // After every step: the counts and states the monitor reads, the bound on
  // blocks, and every loan unchanged.
  void Check() const {
    if (buffer_.ReadableBytes() != model_.unread()) Fail("ReadableBytes() differs");
    if (buffer_.Full() != model_.Full()) Fail("Full() differs from the rule");
    if (buffer_.Ended() != model_.Ended()) Fail("Ended() differs from the rule");
    if (buffer_.closed() != model_.closed()) Fail("closed() differs");
    // Open, queue and spares stay within the bound; closed, the queue takes
    // everything but the spares still do.
    const std::uint64_t bound = model_.closed() ? model_.Queued() + max_blocks_ + 1 : max_blocks_;
    if (buffer_.BlocksOwned() > bound) Fail("more blocks than the bound allows");
    // Spares only up to the steady count: beyond it every block owned is
    // queued or the one room lent.
    if (buffer_.BlocksOwned() > std::max<std::uint64_t>(steady_blocks_, model_.Queued() + 1)) {
      Fail("spare blocks kept beyond the steady count");
    }
    if (room_ && !Same(room_->span.first(room_->filled), room_->bytes)) {
      Fail("the lent room changed before the commit");
    }
    if (pieces_) {
      std::size_t at = 0;
      for (const auto piece : pieces_->pieces) {
        if (!std::equal(piece.begin(), piece.end(), pieces_->bytes.begin() + at)) {
          Fail("pieces on loan changed before DropTaken");
        }
        at += piece.size();
      }
    }
    if (block_ && !Same(block_->span, block_->bytes)) {
      Fail("a block handed out in place changed before the next take");
    }
  }

  const std::size_t block_size_;
  const std::size_t max_blocks_;
  const std::size_t steady_blocks_;
  // Any origin will do: the buffer reads no clock, only the times it is given.
  const Clock::time_point origin_ = Clock::time_point{} + std::chrono::hours(24);
  BlockBuffer buffer_;
  Model model_;
  std::int64_t now_ms_ = 0;
  std::optional<Room> room_;
  // Where the last commit ended inside its room: the next room starts there.
  const std::uint8_t* continues_at_ = nullptr;
  std::optional<HeldPieces> pieces_;
  std::optional<HeldBlock> block_;
  int closed_writes_ = 0;
};

}  // namespace

int BlockBufferOps(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  // The first word's rest past the block size turns the first packets' window
  // on (4 to 324 ms); the seeds from before it keep it off.
  const std::size_t size_word = in.Next16();
  const std::size_t block_size = 1 + size_word % 800;
  const std::int64_t first_packets_ms = static_cast<std::int64_t>(size_word / 800) * 4;
  // Up to 8 blocks, where every path is reached in a few steps; from 0x80 on
  // 9 to 263, beyond the steady count, for a queue that a pause fills.
  const std::uint8_t bound_byte = in.Next();
  const std::size_t max_blocks =
      bound_byte < 0x80 ? 1 + bound_byte % 8 : 9 + 2 * static_cast<std::size_t>(bound_byte - 0x80);
  // Up to one past the limit: a reserve the writer can never fill, which
  // only the age bound or closing releases.
  const std::size_t min_ready = in.Next() % (max_blocks + 2);
  const std::int64_t bound_ms = in.Next();

  Run run(block_size, max_blocks, min_ready, bound_ms, first_packets_ms);
  while (!in.empty()) run.Step(static_cast<Op>(in.Next() % static_cast<int>(Op::kCount)), in);
  return 0;
}

}  // namespace velkaro_fuzz
