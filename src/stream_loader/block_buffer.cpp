#include "stream_loader/block_buffer.h"

#include <algorithm>
#include <cstring>

#include "platform/platform.h"

namespace stream_loader {

std::size_t BlocksFor(std::uint64_t bytes, std::size_t block_size, std::size_t fewest) {
  const std::uint64_t blocks = (bytes + block_size - 1) / block_size;
  return std::max(fewest, static_cast<std::size_t>(blocks));
}

BlockBuffer::BlockBuffer(std::size_t block_size, std::size_t max_blocks,
                         std::size_t min_ready_blocks, Clock::duration delivery_bound,
                         Clock::duration first_packets)
    : block_size_(block_size),
      max_blocks_(max_blocks),
      min_ready_blocks_(min_ready_blocks),
      delivery_bound_(delivery_bound),
      first_packets_(first_packets),
      steady_blocks_(std::min(max_blocks, kSteadyBlocks)) {}

BlockBuffer::~BlockBuffer() {
  // The heap hands the next stream's blocks out of these; beyond the steady
  // count they would only stay resident there.
  std::size_t kept = 0;
  const auto release_beyond_steady = [&](Block& block) {
    if (++kept > steady_blocks_) ReleasePagesOf(block);
  };
  for (Block& block : spare_) release_beyond_steady(block);
  for (Block& block : blocks_) release_beyond_steady(block);
  if (filling_) release_beyond_steady(*filling_);
}

std::span<std::uint8_t> BlockBuffer::Room() {
  // A full queue takes nothing, not even into the room its last block has.
  if (discarded_ || Full()) return {};
  // Takes leave the last block in place while it has room: see DropConsumed.
  room_lent_ = true;
  if (!blocks_.empty() && blocks_.back().FreeRoom() > 0) {
    Block& last = blocks_.back();
    return {last.data.get() + last.write_pos, last.FreeRoom()};
  }
  if (!filling_) filling_.emplace(NewBlock());
  return {filling_->data.get(), filling_->Capacity()};
}

void BlockBuffer::Commit(std::size_t n, Clock::time_point arrival) {
  room_lent_ = false;
  if (discarded_ || n == 0) return;
  if (!first_arrival_) first_arrival_ = arrival;
  if (blocks_.empty() || blocks_.back().FreeRoom() == 0) {
    blocks_.push_back(std::move(*filling_));
    filling_.reset();
  }
  Block& last = blocks_.back();
  if (last.Unread() == 0) last.oldest_arrival = arrival;
  last.write_pos += n;
  unread_ += n;
  last_arrival_ = arrival;
  // The first delivery came while this room was lent: its block ends now.
  if (end_first_block_) {
    end_first_block_ = false;
    EndBlockAtTheFirstDelivery();
  }
}

BlockBuffer::Taken BlockBuffer::TakePieces(std::size_t size, Clock::time_point now,
                                           std::vector<std::span<const std::uint8_t>>& pieces) {
  DropConsumed();
  Taken taken;
  const std::size_t wanted = std::min(Deliverable(now), size);
  if (wanted == 0) {
    taken.ended = Ended();
    return taken;
  }
  const bool first = taken_ == 0;
  for (std::size_t i = 0; taken.size < wanted; ++i) {
    Block& block = blocks_[i];
    const std::size_t n = std::min(block.Unread(), wanted - taken.size);
    if (n == 0) continue;  // a drained block the writer still fills
    pieces.emplace_back(block.data.get() + block.read_pos, n);
    Consume(block, n);
    taken.size += n;
  }
  if (first) EndTheFirstPacketsBlock();
  return taken;
}

void BlockBuffer::CopyPieces(std::span<const std::span<const std::uint8_t>> pieces,
                             std::uint8_t* destination) {
  for (const auto piece : pieces) {
    std::memcpy(destination, piece.data(), piece.size());
    destination += piece.size();
  }
}

std::size_t BlockBuffer::DropTaken(std::size_t size, Clock::time_point now) {
  DropConsumed();
  return std::min(Deliverable(now), size);
}

BlockBuffer::Taken BlockBuffer::TakeBlock(Clock::time_point now) {
  // This call ends the life of the block handed out last.
  DropConsumed();
  Taken taken;
  const std::size_t deliverable = Deliverable(now);
  if (deliverable == 0) {
    taken.ended = Ended();
    return taken;
  }
  // The block stays queued so the bytes handed out live until the next take;
  // the writer only ever touches bytes above write_pos.
  Block& front = blocks_.front();
  const bool first = taken_ == 0;
  taken.data = front.data.get() + front.read_pos;
  taken.size = std::min(front.Unread(), deliverable);
  Consume(front, taken.size);
  if (first) EndTheFirstPacketsBlock();
  taken.next = NextBlockSize(now);
  return taken;
}

std::size_t BlockBuffer::Deliverable(Clock::time_point now) const {
  if (discarded_ || unread_ == 0) return 0;
  if (closed_) return unread_;  // the rest of an ended transfer, torn packet and all
  std::size_t deliverable = 0;
  if (min_ready_blocks_ == 0 || FirstPacketsDue(now)) {
    deliverable = unread_;
  } else if (blocks_.size() >= min_ready_blocks_) {
    // Everything in front of the reserve of min_ready_blocks - 1 blocks.
    const std::size_t in_front = blocks_.size() - (min_ready_blocks_ - 1);
    for (std::size_t i = 0; i < in_front; ++i) deliverable += blocks_[i].Unread();
  }
  const Block* oldest = OldestUnread();
  if (oldest != nullptr && now - oldest->oldest_arrival >= delivery_bound_) deliverable = unread_;
  const std::uint64_t end = (taken_ + deliverable) / kTsPacketSize * kTsPacketSize;
  return end > taken_ ? static_cast<std::size_t>(end - taken_) : 0;
}

std::optional<BlockBuffer::Clock::time_point> BlockBuffer::NextDue(Clock::time_point now) const {
  const Block* oldest = OldestUnread();
  if (oldest == nullptr || discarded_) return std::nullopt;
  // Once the bound has passed, only more bytes (a whole packet) can help.
  const Clock::time_point due = oldest->oldest_arrival + delivery_bound_;
  if (due <= now) return std::nullopt;
  return due;
}

void BlockBuffer::DropTail(std::size_t n) {
  n = std::min(n, unread_);
  while (n > 0) {
    Block& last = blocks_.back();
    const std::size_t cut = std::min(n, last.Unread());
    last.write_pos -= cut;
    unread_ -= cut;
    n -= cut;
    // A block left empty goes; one handed out in part keeps its consumed part.
    if (last.write_pos == 0) blocks_.pop_back();
    if (cut == 0) break;  // only consumed bytes left: nothing more to drop
  }
}

const BlockBuffer::Block* BlockBuffer::OldestUnread() const {
  for (const Block& block : blocks_) {
    if (block.Unread() > 0) return &block;
  }
  return nullptr;
}

std::size_t BlockBuffer::NextBlockSize(Clock::time_point now) const {
  const std::size_t deliverable = Deliverable(now);
  const Block* oldest = OldestUnread();
  if (deliverable == 0 || oldest == nullptr) return 0;
  return std::min(oldest->Unread(), deliverable);
}

void BlockBuffer::DropConsumed() {
  // A drained last block with room left stays: the writer goes on filling it.
  while (!blocks_.empty() && blocks_.front().Unread() == 0 &&
         (blocks_.size() > 1 || blocks_.front().FreeRoom() == 0)) {
    // Blocks beyond the steady count were made while the host fell behind:
    // kept, they would hold a pause's memory for the stream's whole life. A
    // spare is there only while the steady count is not reached, so a new
    // block is made only when every block owned is in use.
    Block& drained = blocks_.front();
    if (BlocksOwned() <= steady_blocks_) {
      spare_.push_back(std::move(drained));
    } else {
      ReleasePagesOf(drained);
    }
    blocks_.pop_front();
  }
}

void BlockBuffer::EndTheFirstPacketsBlock() {
  // The block ends where the first delivery ended, and what it holds beyond
  // (a packet's first bytes, or more) moves to a fresh block that the writer
  // goes on filling: the blocks handed out later are whole and begin on a
  // packet. A room of this block lent meanwhile lands in it first; a fresh
  // room lent means the block is full, and the writer's bytes already go
  // where the tail would. A queue of one block has no room for the tail.
  if (first_packets_ == Clock::duration::zero() || blocks_.size() != 1 || max_blocks_ < 2) {
    return;
  }
  if (room_lent_) {
    end_first_block_ = blocks_.back().FreeRoom() > 0;
    return;
  }
  EndBlockAtTheFirstDelivery();
}

void BlockBuffer::EndBlockAtTheFirstDelivery() {
  if (blocks_.size() != 1) return;
  Block& first = blocks_.front();
  const std::size_t tail = first.Unread();
  if (tail > 0) {
    // At most a callback's bytes and a packet, once in a stream's life. A
    // fresh block made for a room that took nothing serves: it is not lent.
    Block next = filling_ ? std::move(*filling_) : NewBlock();
    filling_.reset();
    std::memcpy(next.data.get(), first.data.get() + first.read_pos, tail);
    next.write_pos = tail;
    next.oldest_arrival = first.oldest_arrival;
    first.write_pos = first.read_pos;
    blocks_.push_back(std::move(next));
  }
  blocks_.front().capacity = blocks_.front().write_pos;
}

void BlockBuffer::Consume(Block& block, std::size_t n) {
  block.read_pos += n;
  unread_ -= n;
  taken_ += n;
}

void BlockBuffer::ReleasePagesOf(Block& block) {
  platform::ReleasePages(block.data.get(), block.allocated);
}

BlockBuffer::Block BlockBuffer::NewBlock() {
  if (spare_.empty()) {
    ++blocks_made_;
    return Block(block_size_);
  }
  Block block = std::move(spare_.back());
  spare_.pop_back();
  block.read_pos = 0;
  block.write_pos = 0;
  block.capacity = block.allocated;  // the first delivery may have ended it early
  return block;
}

}  // namespace stream_loader
