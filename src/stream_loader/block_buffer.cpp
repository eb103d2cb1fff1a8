#include "stream_loader/block_buffer.h"

#include <algorithm>

// A wake-up earned under the lock but sent after it is released (it is declared
// before the lock, so it is destroyed after it): the woken thread then does not
// run straight into a mutex that is still held. It also fires when a block
// allocation throws, so a wake earned by an earlier block is never lost.
class BlockBuffer::DeferredWake {
 public:
  DeferredWake(std::condition_variable& condition, bool all) : condition_(condition), all_(all) {}
  ~DeferredWake() { Send(); }
  DeferredWake(const DeferredWake&) = delete;
  DeferredWake& operator=(const DeferredWake&) = delete;

  void Arm() { armed_ = true; }
  // Sends it now; needed before the owner sleeps, or the other side could sleep too.
  void Send() {
    if (!armed_) return;
    armed_ = false;
    if (all_) {
      condition_.notify_all();
    } else {
      condition_.notify_one();
    }
  }

 private:
  std::condition_variable& condition_;
  const bool all_;
  bool armed_ = false;
};

BlockBuffer::BlockBuffer(std::size_t block_size, std::size_t max_blocks,
                         std::size_t min_ready_blocks)
    : block_size_(block_size), max_blocks_(max_blocks), min_ready_blocks_(min_ready_blocks) {}

BlockBuffer::~BlockBuffer() { Close(); }

std::size_t BlockBuffer::Write(const std::uint8_t* source, std::size_t size) {
  // Readers wait on block counts only, so bytes added to a block already queued
  // concern nobody; just a new block can release a reader.
  DeferredWake reader_wake(data_available_, /*all=*/true);
  std::unique_lock lock(mutex_);
  WaitWhileFull(lock, reader_wake);
  std::size_t written = 0;
  while (written < size) {
    WaitWhileFull(lock, reader_wake);
    if (blocks_.empty() || blocks_.back().FreeRoom() == 0) {
      blocks_.emplace_back(block_size_);
      const std::size_t count = blocks_.size();
      // A reader sleeps either for the ready threshold or, inside a read, for a
      // non-empty queue; all are woken, as they may be waiting for either.
      if (readers_waiting_ > 0 && (count == 1 || count >= min_ready_blocks_)) reader_wake.Arm();
    }
    Block& last = blocks_.back();
    written += last.CopyIn(source + written, std::min(last.FreeRoom(), size - written));
  }
  return written;
}

std::size_t BlockBuffer::Read(std::uint8_t* destination, std::size_t size) {
  DeferredWake writer_wake(space_available_, /*all=*/false);
  std::unique_lock lock(mutex_);
  WaitForBlocks(lock, min_ready_blocks_, writer_wake);
  std::size_t copied = 0;
  while (copied < size) {
    if (blocks_.empty()) {
      WaitForBlocks(lock, 1, writer_wake);
      if (blocks_.empty()) break;
    }
    Block& front = blocks_.front();
    if (front.Unread() > 0) {
      copied += front.CopyOut(destination + copied, std::min(front.Unread(), size - copied));
      if (front.Unread() > 0) break;
    }
    RemoveFront(writer_wake);
  }
  return copied;
}

std::pair<const std::uint8_t*, std::size_t> BlockBuffer::ReadBlock() {
  DeferredWake writer_wake(space_available_, /*all=*/false);
  std::unique_lock lock(mutex_);
  WaitForBlocks(lock, min_ready_blocks_, writer_wake);
  for (;;) {
    if (blocks_.empty()) {
      WaitForBlocks(lock, 1, writer_wake);
      if (blocks_.empty()) return {nullptr, 0};
    }
    Block& front = blocks_.front();
    if (front.Unread() == 0) {
      RemoveFront(writer_wake);
      continue;
    }
    // The block stays queued so the bytes handed out live until the next read
    // call; the writer only ever touches bytes above write_pos.
    const std::pair<const std::uint8_t*, std::size_t> result{front.data.data() + front.read_pos,
                                                             front.Unread()};
    front.read_pos = front.write_pos;
    return result;
  }
}

std::size_t BlockBuffer::ReadableBytes() {
  std::lock_guard lock(mutex_);
  std::size_t total = 0;
  for (const Block& block : blocks_) total += block.Unread();
  return total;
}

void BlockBuffer::WaitForData() {
  DeferredWake nothing_to_send(space_available_, /*all=*/false);
  std::unique_lock lock(mutex_);
  WaitForBlocks(lock, min_ready_blocks_, nothing_to_send);
}

bool BlockBuffer::WaitForDataFor(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  std::unique_lock lock(mutex_);
  if (ReadyOrClosed()) return true;
  if (timeout <= std::chrono::milliseconds::zero()) return false;
  // Adding a very long time-out to the clock would overflow; such a wait is
  // simply one without end.
  const Clock::time_point now = Clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  const Clock::time_point deadline = timeout >= room ? Clock::time_point::max() : now + timeout;
  ++readers_waiting_;
  const bool ready = data_available_.wait_until(lock, deadline, [this] { return ReadyOrClosed(); });
  --readers_waiting_;
  return ready;
}

void BlockBuffer::Close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  data_available_.notify_all();
  space_available_.notify_all();
}

void BlockBuffer::WaitForBlocks(std::unique_lock<std::mutex>& lock, std::size_t count,
                                DeferredWake& writer_wake) {
  if (closed_ || blocks_.size() >= count) return;
  writer_wake.Send();
  ++readers_waiting_;
  data_available_.wait(lock, [&] { return closed_ || blocks_.size() >= count; });
  --readers_waiting_;
}

void BlockBuffer::WaitWhileFull(std::unique_lock<std::mutex>& lock, DeferredWake& reader_wake) {
  if (closed_ || blocks_.size() < max_blocks_) return;
  reader_wake.Send();
  ++writers_waiting_;
  space_available_.wait(lock, [this] { return closed_ || blocks_.size() < max_blocks_; });
  --writers_waiting_;
}

void BlockBuffer::RemoveFront(DeferredWake& writer_wake) {
  blocks_.pop_front();
  // The writer sleeps only on a full queue; any removal gives it room again.
  if (writers_waiting_ > 0) writer_wake.Arm();
}
