#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "stream_loader/delivery_rule.h"

// Bounded FIFO of fixed-size byte blocks between the transfer thread (one
// writer) and the host's reads. The writer waits while max_blocks are queued,
// so nothing is ever dropped. Reads never wait: each takes, in one step under
// the lock, what the delivery rule allows right now:
//  - everything in front of the reserve, once min_ready_blocks are queued;
//  - everything queued, once its oldest byte has waited delivery_bound;
//  - everything queued, once the buffer is closed (the transfer ended).
// Discard() (the stream was abandoned) ends every delivery at once.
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
              Clock::duration delivery_bound = kDeliveryBound);
  ~BlockBuffer();
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;

  // Appends all size bytes, which arrived at `arrival`, waiting while the
  // buffer is full and open.
  std::size_t Write(const std::uint8_t* source, std::size_t size,
                    Clock::time_point arrival = Clock::now());

  // Copies what is deliverable at `now`, at most size bytes.
  Taken TakeCopy(std::uint8_t* destination, std::size_t size, Clock::time_point now = Clock::now());
  // The deliverable part of the front block, in place; valid until the next
  // take or destruction.
  Taken TakeBlock(Clock::time_point now = Clock::now());

  // Every unread byte queued, deliverable or not.
  std::size_t ReadableBytes();
  // When the last byte was written; nullopt before the first.
  std::optional<Clock::time_point> LastArrival();

  // True once something is deliverable or the buffer is closed; false when the
  // deadline passed first.
  bool WaitDeliverable(Clock::time_point deadline);

  // The transfer ended: what is queued stays deliverable, nothing waits.
  void Close();
  // The stream was abandoned: nothing more is delivered; blocks handed out
  // stay valid until destruction.
  void Discard();

 private:
  struct Block {
    explicit Block(std::size_t size) : data(size) {}
    std::size_t Capacity() const { return data.size(); }
    std::size_t Unread() const { return write_pos - read_pos; }
    std::size_t FreeRoom() const { return Capacity() - write_pos; }

    std::size_t read_pos = 0;
    std::size_t write_pos = 0;
    // When the oldest unread byte arrived: set by the write that finds the
    // block without unread bytes. A take that leaves some unread keeps it, so
    // the age errs towards delivering early, never late.
    Clock::time_point oldest_arrival;
    std::vector<std::uint8_t> data;
  };
  class DeferredWake;

  std::size_t DeliverableLocked(Clock::time_point now) const;
  std::size_t NextBlockSizeLocked(Clock::time_point now) const;
  void DropConsumedLocked(DeferredWake& writer_wake);
  void Consume(Block& block, std::size_t n);
  Block NewBlock();
  bool EndedLocked() const { return discarded_ || (closed_ && unread_ == 0); }
  void WaitWhileFull(std::unique_lock<std::mutex>& lock, DeferredWake& reader_wake);

  const std::size_t block_size_;
  const std::size_t max_blocks_;
  const std::size_t min_ready_blocks_;
  const Clock::duration delivery_bound_;
  bool closed_ = false;
  bool discarded_ = false;
  std::deque<Block> blocks_;
  // Drained blocks kept for reuse, so steady streaming allocates nothing.
  std::vector<Block> spare_;
  std::size_t unread_ = 0;
  // Bytes handed out since the first: packet boundaries are counted from it.
  std::uint64_t taken_ = 0;
  std::optional<Clock::time_point> last_arrival_;
  std::mutex mutex_;
  std::condition_variable data_available_;
  std::condition_variable space_available_;
  // Who sleeps on which condition, so that nobody is notified for nothing.
  std::size_t readers_waiting_ = 0;
  std::size_t writers_waiting_ = 0;
};
