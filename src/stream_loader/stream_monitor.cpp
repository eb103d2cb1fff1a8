#include "stream_loader/stream_monitor.h"

#include <algorithm>

namespace {

// A byte within this long counts as data flowing.
constexpr auto kFlowingWithin = std::chrono::seconds(1);

bool IsTerminal(StreamState state) {
  return state == StreamState::Ended || state == StreamState::Failed ||
         state == StreamState::Aborted;
}

}  // namespace

StreamMonitor::StreamMonitor(std::size_t block_size, std::size_t max_blocks,
                             std::size_t min_ready_blocks, Clock::duration delivery_bound)
    : buffer_(block_size, max_blocks, min_ready_blocks, delivery_bound) {}

bool StreamMonitor::Move(StreamState next) {
  if (IsTerminal(state_)) return false;
  state_ = next;
  return true;
}

bool StreamMonitor::Opened() {
  std::lock_guard lock(mutex_);
  return Move(StreamState::Connecting);
}

bool StreamMonitor::RequestSent() {
  std::lock_guard lock(mutex_);
  return Move(StreamState::WaitingForResponse);
}

bool StreamMonitor::ResponseArrived() {
  {
    std::lock_guard lock(mutex_);
    if (!Move(StreamState::Streaming)) return false;
    had_response_ = true;
  }
  host_cv_.notify_all();
  return true;
}

bool StreamMonitor::Write(const std::uint8_t* data, std::size_t size, Clock::time_point arrival) {
  std::unique_lock lock(mutex_);
  if (Aborted()) return false;
  rate_meter_.Add(size);
  const bool was_empty = buffer_.ReadableBytes() == 0;
  std::size_t written = 0;
  for (;;) {
    written += buffer_.Append(data + written, size - written, arrival);
    if (written == size) break;
    // Full: a host waiting for data must hear of it before the writer sleeps.
    host_cv_.notify_all();
    transfer_cv_.wait(lock, [this] { return !buffer_.Full() || Aborted(); });
    if (Aborted()) return false;
  }
  // A waiter needs the first byte to start its clock on the delivery bound,
  // and any write that made something deliverable.
  const bool wake = was_empty || buffer_.Deliverable(Clock::now()) > 0;
  lock.unlock();
  if (wake) host_cv_.notify_all();
  return true;
}

bool StreamMonitor::BeginReconnectWait(std::size_t torn_bytes) {
  {
    std::lock_guard lock(mutex_);
    if (!Move(StreamState::ReconnectWait)) return false;
    buffer_.DropTail(torn_bytes);
  }
  host_cv_.notify_all();
  return true;
}

bool StreamMonitor::WaitBeforeAttempt(Clock::duration interval) {
  std::unique_lock lock(mutex_);
  transfer_cv_.wait_for(lock, interval, [this] { return Aborted(); });
  return !Aborted();
}

bool StreamMonitor::BeginAttempt() {
  std::lock_guard lock(mutex_);
  return Move(StreamState::Connecting);
}

void StreamMonitor::End() { Settle(StreamState::Ended); }

void StreamMonitor::Fail() { Settle(StreamState::Failed); }

void StreamMonitor::Settle(StreamState terminal) {
  {
    std::lock_guard lock(mutex_);
    if (!Move(terminal)) return;
    buffer_.Close();
  }
  // A closed queue takes everything: whoever waits for room or data goes on.
  host_cv_.notify_all();
  transfer_cv_.notify_all();
}

WaitResult StreamMonitor::WaitForResponse(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (state_ == StreamState::Created) return WaitResult::NotOpened;
  const bool settled = host_cv_.wait_until(lock, deadline, [this] {
    return had_response_ || state_ == StreamState::Failed || Aborted();
  });
  if (state_ == StreamState::Failed || Aborted()) return WaitResult::Failed;
  return settled ? WaitResult::Ready : WaitResult::TimedOut;
}

WaitResult StreamMonitor::WaitForData(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (state_ == StreamState::Created) return WaitResult::NotOpened;
  for (;;) {
    if (state_ == StreamState::Failed || Aborted()) return WaitResult::Failed;
    const Clock::time_point now = Clock::now();
    if (buffer_.closed() || buffer_.Deliverable(now) > 0) return WaitResult::Ready;
    if (now >= deadline) return WaitResult::TimedOut;
    const auto due = buffer_.NextDue(now);
    host_cv_.wait_until(lock, due ? std::min(deadline, *due) : deadline);
  }
}

template <typename Take>
BlockBuffer::Taken StreamMonitor::TakeWith(Take take) {
  std::unique_lock lock(mutex_);
  const bool was_full = buffer_.Full();
  const BlockBuffer::Taken taken = take(Clock::now());
  // A take that dropped a block gives a writer waiting on a full queue room.
  const bool room = was_full && !buffer_.Full();
  lock.unlock();
  if (room) transfer_cv_.notify_all();
  return taken;
}

BlockBuffer::Taken StreamMonitor::TakeCopy(std::uint8_t* destination, std::size_t size) {
  return TakeWith([&](Clock::time_point now) { return buffer_.TakeCopy(destination, size, now); });
}

BlockBuffer::Taken StreamMonitor::TakeBlock() {
  return TakeWith([&](Clock::time_point now) { return buffer_.TakeBlock(now); });
}

std::size_t StreamMonitor::ReadableBytes() {
  std::lock_guard lock(mutex_);
  return buffer_.ReadableBytes();
}

float StreamMonitor::ReceiveRate() {
  std::lock_guard lock(mutex_);
  return rate_meter_.Rate();
}

bool StreamMonitor::IsDataFlowing() {
  std::lock_guard lock(mutex_);
  const auto last = buffer_.LastArrival();
  return last && Clock::now() - *last < kFlowingWithin;
}

bool StreamMonitor::IsActive() {
  std::lock_guard lock(mutex_);
  return state_ != StreamState::Created && !IsTerminal(state_);
}

StreamState StreamMonitor::Abort() {
  StreamState was;
  {
    std::lock_guard lock(mutex_);
    was = state_;
    state_ = StreamState::Aborted;
    buffer_.Discard();
  }
  host_cv_.notify_all();
  transfer_cv_.notify_all();
  return was;
}

StreamState StreamMonitor::State() {
  std::lock_guard lock(mutex_);
  return state_;
}
