#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

// Bounded FIFO of fixed-size byte blocks between the transfer thread (one
// writer) and the host's reads. The writer waits while max_blocks are queued,
// so nothing is ever dropped; every read first waits until min_ready_blocks
// are queued, so a reserve stays buffered. Close() releases every waiter.
class BlockBuffer {
 public:
  BlockBuffer(std::size_t block_size, std::size_t max_blocks, std::size_t min_ready_blocks);
  ~BlockBuffer();
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;

  // Appends all size bytes, waiting while the buffer is full and open.
  std::size_t Write(const std::uint8_t* source, std::size_t size);
  // Copies up to size bytes; fewer only when the buffer was closed meanwhile.
  std::size_t Read(std::uint8_t* destination, std::size_t size);
  // The unread part of the front block, in place; valid until the next Read or
  // ReadBlock or destruction. (nullptr, 0) once closed and empty.
  std::pair<const std::uint8_t*, std::size_t> ReadBlock();
  std::size_t ReadableBytes();
  // Returns once min_ready_blocks are queued or the buffer is closed.
  void WaitForData();
  // As WaitForData, but gives up after timeout; false when it did.
  bool WaitForDataFor(std::chrono::milliseconds timeout);
  void Close();

 private:
  struct Block {
    explicit Block(std::size_t size) : capacity(size), data(size) {}
    std::size_t Unread() const { return write_pos - read_pos; }
    std::size_t FreeRoom() const { return capacity - write_pos; }
    std::size_t CopyIn(const std::uint8_t* source, std::size_t n) {
      if (n > FreeRoom()) return 0;
      std::memcpy(data.data() + write_pos, source, n);
      write_pos += n;
      return n;
    }
    std::size_t CopyOut(std::uint8_t* destination, std::size_t n) {
      if (n > Unread()) return 0;
      std::memcpy(destination, data.data() + read_pos, n);
      read_pos += n;
      return n;
    }

    std::size_t capacity;
    std::size_t read_pos = 0;
    std::size_t write_pos = 0;
    std::vector<std::uint8_t> data;
  };
  class DeferredWake;

  // The wait every read starts with, and the wait for a non-empty queue.
  void WaitForBlocks(std::unique_lock<std::mutex>& lock, std::size_t count,
                     DeferredWake& writer_wake);
  void WaitWhileFull(std::unique_lock<std::mutex>& lock, DeferredWake& reader_wake);
  void RemoveFront(DeferredWake& writer_wake);
  bool ReadyOrClosed() const { return closed_ || blocks_.size() >= min_ready_blocks_; }

  const std::size_t block_size_;
  const std::size_t max_blocks_;
  const std::size_t min_ready_blocks_;
  bool closed_ = false;
  std::deque<Block> blocks_;
  std::mutex mutex_;
  std::condition_variable data_available_;
  std::condition_variable space_available_;
  // Who sleeps on which condition, so that nobody is notified for nothing.
  std::size_t readers_waiting_ = 0;
  std::size_t writers_waiting_ = 0;
};
