#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
  void Close();

 private:
  struct Block {
    explicit Block(std::size_t size) : capacity(size), data(size) {}
    std::size_t Unread() const { return write_pos - read_pos; }
    std::size_t FreeRoom() const { return capacity - write_pos; }

    std::size_t capacity;
    std::size_t read_pos = 0;
    std::size_t write_pos = 0;
    std::vector<std::uint8_t> data;
  };

  const std::size_t block_size_;
  const std::size_t max_blocks_;
  const std::size_t min_ready_blocks_;
  bool closed_ = false;
  std::deque<Block> blocks_;
  std::mutex mutex_;
  std::condition_variable data_available_;
  std::condition_variable space_available_;
};
