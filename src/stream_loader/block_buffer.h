#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "stream_loader/delivery_rule.h"

namespace stream_loader {

// The blocks a stream keeps for a host that keeps up, queued, lent and spare
// together: the size of the queue without bufferMegabytes, room for the
// reserve, the block a host holds in place and the one being filled several
// times over. A queue allowed more makes blocks beyond these only while its
// host falls behind and gives them back as the host's takes catch up, so a
// pause of seconds costs its memory only while it lasts.
inline constexpr std::size_t kSteadyBlocks = 10;

// The blocks of block_size that hold `bytes`, rounded up, and never fewer
// than `fewest`.
std::size_t BlocksFor(std::uint64_t bytes, std::size_t block_size, std::size_t fewest);

// Bounded FIFO of fixed-size byte blocks between the transfer and the host's
// takes, with the delivery rule. Not synchronised: its one owner, the stream's
// monitor, calls it under the monitor's lock and does all waiting. Both copies
// can run outside that lock: the writer fills the room it was lent (Room, then
// Commit), and a copying take reads the pieces it consumed (TakePieces); the
// other side never touches those bytes meanwhile. A take hands
// out what the rule allows right now:
//  - everything queued, before the first delivery and within first_packets of
//    the first byte (a new stream's first packets, at once);
//  - everything in front of the reserve, once min_ready_blocks are queued;
//  - everything queued, once its oldest byte has waited delivery_bound;
//  - everything queued, once the buffer is closed (the transfer ended).
// While open, deliveries end on a packet boundary counted from the first byte.
class BlockBuffer {
 public:
  using Clock = std::chrono::steady_clock;

  // What one take handed out, and what a take made right after it would get.
  struct Taken {
    const std::uint8_t* data = nullptr;  // the pointer form only
    std::size_t size = 0;
    std::size_t next = 0;
    // Nothing was handed out and nothing ever will be: closed and drained, or
    // discarded.
    bool ended = false;
  };

  BlockBuffer(std::size_t block_size, std::size_t max_blocks, std::size_t min_ready_blocks,
              Clock::duration delivery_bound = kDeliveryBound,
              Clock::duration first_packets = Clock::duration::zero());
  ~BlockBuffer();
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;

  // The writer must wait for a take before it writes more: the queue holds
  // max_blocks, even if the last one has room left. Never once closed.
  bool Full() const { return !closed_ && blocks_.size() >= max_blocks_; }
  // Blocks the writer may still add before the queue is full; all of them
  // once closed.
  std::size_t FreeBlocks() const {
    if (closed_) return max_blocks_;
    return blocks_.size() >= max_blocks_ ? 0 : max_blocks_ - blocks_.size();
  }
  std::size_t MaxBlocks() const { return max_blocks_; }

  // A write in two steps, so the copy can run outside the owner's lock. Room
  // lends the free bytes where the next bytes go: the rest of the last block,
  // else a whole new one (none while full or discarded). They stay the
  // writer's alone, unchanged and never handed out by takes, until Commit
  // queues the first n of them; a commit to a discarded buffer drops them.
  // One room at a time: asked for again before the commit, it is the same.
  std::span<std::uint8_t> Room();
  void Commit(std::size_t n, Clock::time_point arrival);

  // Consumes what is deliverable at `now`, at most size bytes, and appends
  // where they lie to `pieces`, in stream order, for a copy outside the
  // owner's lock. They stay in place until DropTaken or the next take.
  // `next` is left 0: DropTaken ends the loan of the pieces and answers it.
  Taken TakePieces(std::size_t size, Clock::time_point now,
                   std::vector<std::span<const std::uint8_t>>& pieces);
  // Copies the pieces of one take, in order, to destination.
  static void CopyPieces(std::span<const std::span<const std::uint8_t>> pieces,
                         std::uint8_t* destination);
  // Drops the blocks the last take emptied; returns what a take of size bytes
  // made at `now` would get.
  std::size_t DropTaken(std::size_t size, Clock::time_point now);
  // The deliverable part of the front block, in place; valid until the next
  // take or destruction.
  Taken TakeBlock(Clock::time_point now);

  std::size_t Deliverable(Clock::time_point now) const;
  // A new stream's first packets go out as they come: nothing taken yet, and
  // within first_packets of the first byte.
  bool FirstPacketsDue(Clock::time_point now) const {
    return taken_ == 0 && first_arrival_ && now - *first_arrival_ < first_packets_;
  }
  // When the oldest byte reaches the delivery bound, if that is still to come.
  std::optional<Clock::time_point> NextDue(Clock::time_point now) const;
  // Every unread byte queued, deliverable or not.
  std::size_t ReadableBytes() const { return discarded_ ? 0 : unread_; }
  // When the last byte was committed; nullopt before the first.
  std::optional<Clock::time_point> LastArrival() const { return last_arrival_; }
  // Every block allocated: queued, lent as room, or kept for reuse. Never
  // above max_blocks while the buffer is open, and above the steady count
  // (kSteadyBlocks, or max_blocks if fewer) only while the queue holds them:
  // then none is spare.
  std::size_t BlocksOwned() const { return blocks_.size() + spare_.size() + (filling_ ? 1 : 0); }
  // Blocks allocated over the buffer's life; a spare taken again is not a
  // new one.
  std::size_t BlocksMade() const { return blocks_made_; }

  // Drops the last n unread bytes (at most all of them): the torn packet at
  // the end of a broken transfer. The writer's call, made while it holds no
  // room: the room may lie in a block this empties.
  void DropTail(std::size_t n);

  // The transfer ended: what is queued stays deliverable, nothing waits.
  void Close() { closed_ = true; }
  // The stream was abandoned: nothing more is delivered; blocks handed out
  // stay valid until destruction.
  void Discard() {
    discarded_ = true;
    closed_ = true;
  }
  bool closed() const { return closed_; }
  bool Ended() const { return discarded_ || (closed_ && unread_ == 0); }

 private:
  struct Block {
    // Left uninitialised: every byte is written before it is read, and
    // zero-filling a fresh block would cost about as much as filling it.
    explicit Block(std::size_t size)
        : capacity(size),
          allocated(size),
          data(std::make_unique_for_overwrite<std::uint8_t[]>(size)) {}
    std::size_t Capacity() const { return capacity; }
    std::size_t Unread() const { return write_pos - read_pos; }
    std::size_t FreeRoom() const { return Capacity() - write_pos; }

    std::size_t read_pos = 0;
    std::size_t write_pos = 0;
    // When the oldest unread byte arrived: set by the commit that finds the
    // block without unread bytes. A take that leaves some unread keeps it, so
    // the age errs towards delivering early, never late.
    Clock::time_point oldest_arrival;
    // What the writer may fill: the allocation, or less after a first delivery.
    std::size_t capacity;
    std::size_t allocated;
    std::unique_ptr<std::uint8_t[]> data;
  };

  const Block* OldestUnread() const;
  std::size_t NextBlockSize(Clock::time_point now) const;
  void DropConsumed();
  void Consume(Block& block, std::size_t n);
  // After the first delivery: the block it ended in takes no more bytes.
  void EndTheFirstPacketsBlock();
  void EndBlockAtTheFirstDelivery();
  Block NewBlock();
  // For a block about to be freed that the heap would keep resident.
  static void ReleasePagesOf(Block& block);

  const std::size_t block_size_;
  const std::size_t max_blocks_;
  const std::size_t min_ready_blocks_;
  const Clock::duration delivery_bound_;
  const Clock::duration first_packets_;
  // The first byte's arrival, for the first packets' window.
  std::optional<Clock::time_point> first_arrival_;
  // A room is lent and not yet committed: its block must keep its capacity.
  bool room_lent_ = false;
  // The first delivery's block ends at the next commit.
  bool end_first_block_ = false;
  const std::size_t steady_blocks_;
  bool closed_ = false;
  bool discarded_ = false;
  std::deque<Block> blocks_;
  // The block a room was lent from while the queue had none with room left:
  // queued by the commit, so a take never sees it empty.
  std::optional<Block> filling_;
  // Drained blocks kept for reuse, so a host that keeps up costs no
  // allocation once the queue has been as deep; kept only while all the
  // blocks owned stay within steady_blocks_.
  std::vector<Block> spare_;
  std::size_t blocks_made_ = 0;
  std::size_t unread_ = 0;
  // Bytes handed out since the first: packet boundaries are counted from it.
  std::uint64_t taken_ = 0;
  std::optional<Clock::time_point> last_arrival_;
};

}  // namespace stream_loader
