#include "stream_loader/block_buffer.h"

#include <algorithm>
#include <cstring>

namespace {

// Drained blocks kept for reuse; steady streaming drains one at a time.
constexpr std::size_t kSpareBlocks = 2;

}  // namespace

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
                         std::size_t min_ready_blocks, Clock::duration delivery_bound)
    : block_size_(block_size),
      max_blocks_(max_blocks),
      min_ready_blocks_(min_ready_blocks),
      delivery_bound_(delivery_bound) {}

BlockBuffer::~BlockBuffer() { Close(); }

std::size_t BlockBuffer::Write(const std::uint8_t* source, std::size_t size,
                               Clock::time_point arrival) {
  DeferredWake reader_wake(data_available_, /*all=*/true);
  std::unique_lock lock(mutex_);
  const bool was_empty = unread_ == 0;
  std::size_t written = 0;
  while (written < size) {
    WaitWhileFull(lock, reader_wake);
    // Bytes of an abandoned stream reach nobody; dropping them also keeps the
    // blocks handed out last untouched.
    if (discarded_) return size;
    if (blocks_.empty() || blocks_.back().FreeRoom() == 0) blocks_.push_back(NewBlock());
    Block& last = blocks_.back();
    if (last.Unread() == 0) last.oldest_arrival = arrival;
    const std::size_t n = std::min(last.FreeRoom(), size - written);
    std::memcpy(last.data.data() + last.write_pos, source + written, n);
    last.write_pos += n;
    unread_ += n;
    written += n;
  }
  if (size > 0) last_arrival_ = arrival;
  // A waiter needs the first byte to start its clock on the delivery bound, and
  // any write that made something deliverable (a reserve, a packet completed
  // after the bound).
  if (readers_waiting_ > 0 && size > 0 && (was_empty || DeliverableLocked(Clock::now()) > 0)) {
    reader_wake.Arm();
  }
  return written;
}

BlockBuffer::Taken BlockBuffer::TakeCopy(std::uint8_t* destination, std::size_t size,
                                         Clock::time_point now) {
  DeferredWake writer_wake(space_available_, /*all=*/false);
  std::lock_guard lock(mutex_);
  DropConsumedLocked(writer_wake);
  Taken taken;
  const std::size_t wanted = std::min(DeliverableLocked(now), size);
  if (wanted == 0) {
    taken.ended = EndedLocked();
    return taken;
  }
  while (taken.size < wanted) {
    Block& front = blocks_.front();
    const std::size_t n = std::min(front.Unread(), wanted - taken.size);
    std::memcpy(destination + taken.size, front.data.data() + front.read_pos, n);
    Consume(front, n);
    taken.size += n;
    DropConsumedLocked(writer_wake);
  }
  taken.next = std::min(DeliverableLocked(now), size);
  return taken;
}

BlockBuffer::Taken BlockBuffer::TakeBlock(Clock::time_point now) {
  DeferredWake writer_wake(space_available_, /*all=*/false);
  std::lock_guard lock(mutex_);
  // This call ends the life of the block handed out last.
  DropConsumedLocked(writer_wake);
  Taken taken;
  const std::size_t deliverable = DeliverableLocked(now);
  if (deliverable == 0) {
    taken.ended = EndedLocked();
    return taken;
  }
  // The block stays queued so the bytes handed out live until the next take;
  // the writer only ever touches bytes above write_pos.
  Block& front = blocks_.front();
  taken.data = front.data.data() + front.read_pos;
  taken.size = std::min(front.Unread(), deliverable);
  Consume(front, taken.size);
  taken.next = NextBlockSizeLocked(now);
  return taken;
}

std::size_t BlockBuffer::ReadableBytes() {
  std::lock_guard lock(mutex_);
  return discarded_ ? 0 : unread_;
}

std::optional<BlockBuffer::Clock::time_point> BlockBuffer::LastArrival() {
  std::lock_guard lock(mutex_);
  return last_arrival_;
}

bool BlockBuffer::WaitDeliverable(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (closed_ || DeliverableLocked(now) > 0) return true;
    if (now >= deadline) return false;
    Clock::time_point wake = deadline;
    for (const Block& block : blocks_) {
      if (block.Unread() == 0) continue;
      // Once the bound has passed, only more bytes (a whole packet) can help:
      // no timed wake then, or this would spin.
      const Clock::time_point due = block.oldest_arrival + delivery_bound_;
      if (due > now) wake = std::min(wake, due);
      break;
    }
    ++readers_waiting_;
    data_available_.wait_until(lock, wake);
    --readers_waiting_;
  }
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

void BlockBuffer::Discard() {
  {
    std::lock_guard lock(mutex_);
    discarded_ = true;
    closed_ = true;
  }
  data_available_.notify_all();
  space_available_.notify_all();
}

std::size_t BlockBuffer::DeliverableLocked(Clock::time_point now) const {
  if (discarded_ || unread_ == 0) return 0;
  if (closed_) return unread_;  // the rest of an ended transfer, torn packet and all
  std::size_t deliverable = 0;
  if (min_ready_blocks_ == 0) {
    deliverable = unread_;
  } else if (blocks_.size() >= min_ready_blocks_) {
    // Everything in front of the reserve of min_ready_blocks - 1 blocks.
    const std::size_t in_front = blocks_.size() - (min_ready_blocks_ - 1);
    for (std::size_t i = 0; i < in_front; ++i) deliverable += blocks_[i].Unread();
  }
  for (const Block& block : blocks_) {
    if (block.Unread() == 0) continue;
    if (now - block.oldest_arrival >= delivery_bound_) deliverable = unread_;
    break;
  }
  const std::uint64_t end = (taken_ + deliverable) / kTsPacketSize * kTsPacketSize;
  return end > taken_ ? static_cast<std::size_t>(end - taken_) : 0;
}

std::size_t BlockBuffer::NextBlockSizeLocked(Clock::time_point now) const {
  const std::size_t deliverable = DeliverableLocked(now);
  if (deliverable == 0) return 0;
  for (const Block& block : blocks_) {
    if (block.Unread() > 0) return std::min(block.Unread(), deliverable);
  }
  return 0;
}

void BlockBuffer::DropConsumedLocked(DeferredWake& writer_wake) {
  // A drained last block with room left stays: the writer goes on filling it.
  while (!blocks_.empty() && blocks_.front().Unread() == 0 &&
         (blocks_.size() > 1 || blocks_.front().FreeRoom() == 0)) {
    if (spare_.size() < kSpareBlocks) spare_.push_back(std::move(blocks_.front()));
    blocks_.pop_front();
    // The writer sleeps only on a full queue; any removal gives it room again.
    if (writers_waiting_ > 0) writer_wake.Arm();
  }
}

void BlockBuffer::Consume(Block& block, std::size_t n) {
  block.read_pos += n;
  unread_ -= n;
  taken_ += n;
}

BlockBuffer::Block BlockBuffer::NewBlock() {
  if (spare_.empty()) return Block(block_size_);
  Block block = std::move(spare_.back());
  spare_.pop_back();
  block.read_pos = 0;
  block.write_pos = 0;
  return block;
}

void BlockBuffer::WaitWhileFull(std::unique_lock<std::mutex>& lock, DeferredWake& reader_wake) {
  if (closed_ || blocks_.size() < max_blocks_) return;
  reader_wake.Send();
  ++writers_waiting_;
  space_available_.wait(lock, [this] { return closed_ || blocks_.size() < max_blocks_; });
  --writers_waiting_;
}
