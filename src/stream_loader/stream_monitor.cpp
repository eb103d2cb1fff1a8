#include "stream_loader/stream_monitor.h"

#include <algorithm>
#include <cstring>

namespace stream_loader {

namespace {

// A byte within this long counts as data flowing.
constexpr auto kFlowingWithin = std::chrono::seconds(1);

bool IsTerminal(StreamState state) {
  return state == StreamState::Ended || state == StreamState::Failed ||
         state == StreamState::Aborted;
}

}  // namespace

std::optional<StreamState> NextState(StreamState from, StreamEvent event) {
  struct Transition {
    StreamState from;
    StreamEvent event;
    StreamState to;
  };
  using enum StreamState;
  using enum StreamEvent;
  static constexpr Transition kTransitions[] = {
      {Created, Open, Connecting},
      {Connecting, Connected, WaitingForResponse},
      {WaitingForResponse, Connected, WaitingForResponse},
      {WaitingForResponse, FinalAnswer, Streaming},
      {Connecting, Break, ReconnectWait},
      {WaitingForResponse, Break, ReconnectWait},
      {Streaming, Break, ReconnectWait},
      {ReconnectWait, AttemptBegins, Connecting},
      // A clean end needs an answer; WaitingForResponse only in case a
      // server's last word was a status line the transfer could not read.
      {WaitingForResponse, End, Ended},
      {Streaming, End, Ended},
      {Connecting, Fail, Failed},
      {WaitingForResponse, Fail, Failed},
      {Streaming, Fail, Failed},
      {ReconnectWait, Fail, Failed},
  };
  if (event == Abort) return from == Aborted ? std::nullopt : std::optional(Aborted);
  for (const Transition& transition : kTransitions) {
    if (transition.from == from && transition.event == event) return transition.to;
  }
  return std::nullopt;
}

StreamMonitor::StreamMonitor(std::size_t block_size, std::size_t max_blocks,
                             std::size_t min_ready_blocks, Clock::duration delivery_bound,
                             Clock::duration first_packets)
    : buffer_(block_size, max_blocks, min_ready_blocks, delivery_bound, first_packets),
      wake_bytes_(WakeBytes(block_size, max_blocks, min_ready_blocks)) {}

std::size_t StreamMonitor::WakeBytes(std::size_t block_size, std::size_t max_blocks,
                                     std::size_t min_ready_blocks) {
  // Without a reserve every whole packet is meant to go out at once.
  if (min_ready_blocks <= 1) return 1;
  // Deliverable before the queue is full: what lies in front of the reserve.
  const std::size_t before_full = max_blocks + 1 - std::min(max_blocks, min_ready_blocks);
  return block_size * std::clamp<std::size_t>(before_full, 1, kWakeEveryBlocks);
}

bool StreamMonitor::Move(StreamEvent event) {
  const std::optional<StreamState> next = NextState(state_, event);
  if (!next) return false;
  state_ = *next;
  return true;
}

bool StreamMonitor::Opened() {
  std::lock_guard lock(mutex_);
  return Move(StreamEvent::Open);
}

bool StreamMonitor::Connected() {
  std::lock_guard lock(mutex_);
  return Move(StreamEvent::Connected);
}

bool StreamMonitor::ResponseArrived() {
  {
    std::lock_guard lock(mutex_);
    if (!Move(StreamEvent::FinalAnswer)) return false;
    had_response_ = true;
  }
  host_cv_.notify_all();
  return true;
}

bool StreamMonitor::Write(const std::uint8_t* data, std::size_t size, Clock::time_point arrival) {
  std::unique_lock lock(mutex_);
  if (Aborted()) return false;
  rate_meter_.Add(size);
  bool wake = false;
  std::size_t written = 0;
  while (written < size) {
    const std::span<std::uint8_t> room = buffer_.Room();
    if (room.empty()) {
      // Full: a host waiting for data must hear of it before the writer sleeps.
      if (DataWaitersToWake(Wake::Full, arrival) || wake) host_cv_.notify_all();
      wake = false;
      writer_waits_for_room_ = true;
      transfer_cv_.wait(lock, [this] { return RoomToGoOn() || Aborted(); });
      writer_waits_for_room_ = false;
      if (Aborted()) return false;
      continue;
    }
    const std::size_t n = std::min(room.size(), size - written);
    // The room is the writer's alone until the commit.
    lock.unlock();
    std::memcpy(room.data(), data + written, n);
    lock.lock();
    if (Aborted()) return false;
    const bool was_empty = buffer_.ReadableBytes() == 0;
    buffer_.Commit(n, arrival);
    wake = DataWaitersToWake(was_empty ? Wake::FirstByte : Wake::Enough, arrival) || wake;
    written += n;
  }
  lock.unlock();
  if (wake) host_cv_.notify_all();
  return true;
}

bool StreamMonitor::DataWaitersToWake(Wake why, Clock::time_point now) {
  if (data_waiters_ == 0 || data_waiters_woken_) return false;
  // A waiter needs the first byte to start its clock on the delivery bound.
  // Later it sleeps until the oldest byte's bound at the latest, so a wake
  // before that is worth its cost only for a few blocks at once, a new
  // stream's first packets, or a queue about to hold the writer up. Once the
  // bound has passed, no clock wakes the waiter: only a write can.
  if (why != Wake::FirstByte) {
    const std::size_t deliverable = buffer_.Deliverable(now);
    if (deliverable == 0) return false;
    if (why == Wake::Enough && deliverable < wake_bytes_ && !buffer_.FirstPacketsDue(now) &&
        buffer_.NextDue(now)) {
      return false;
    }
  }
  data_waiters_woken_ = true;
  return true;
}

bool StreamMonitor::BeginReconnectWait(std::size_t torn_bytes) {
  {
    std::lock_guard lock(mutex_);
    if (!Move(StreamEvent::Break)) return false;
    buffer_.DropTail(torn_bytes);
  }
  host_cv_.notify_all();
  return true;
}

bool StreamMonitor::WaitBeforeAttempt(Clock::duration interval) {
  std::unique_lock lock(mutex_);
  // The predicate keeps a take's notification or a spurious wake-up from cutting the pause short.
  transfer_cv_.wait_for(lock, interval, [this] { return Aborted(); });
  return !Aborted();
}

bool StreamMonitor::BeginAttempt() {
  std::lock_guard lock(mutex_);
  return Move(StreamEvent::AttemptBegins);
}

void StreamMonitor::End() { Settle(StreamEvent::End); }

void StreamMonitor::Fail(std::size_t torn_bytes) { Settle(StreamEvent::Fail, torn_bytes); }

void StreamMonitor::Settle(StreamEvent event, std::size_t torn_bytes) {
  {
    std::lock_guard lock(mutex_);
    if (!Move(event)) return;
    if (torn_bytes > 0) buffer_.DropTail(torn_bytes);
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
  // Checked before settled: a stream that had its response and then failed still answers Failed.
  if (state_ == StreamState::Failed || Aborted()) return WaitResult::Failed;
  return settled ? WaitResult::Ready : WaitResult::TimedOut;
}

FirstAnswer StreamMonitor::WaitForFirstAnswer(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (had_response_) return FirstAnswer::Streaming;
    if (IsTerminal(state_)) return FirstAnswer::Failed;
    const Clock::time_point until = deadline + first_answer_extension_;
    if (Clock::now() >= until) return FirstAnswer::Pending;
    host_cv_.wait_until(lock, until);
  }
}

void StreamMonitor::ExtendFirstAnswerWait(Clock::duration extra) {
  std::lock_guard lock(mutex_);
  first_answer_extension_ += extra;
}

WaitResult StreamMonitor::WaitForData(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  if (state_ == StreamState::Created) return WaitResult::NotOpened;
  for (;;) {
    if (state_ == StreamState::Failed || Aborted()) return WaitResult::Failed;
    const Clock::time_point now = Clock::now();
    // A closed queue is Ready even when empty, so the host's next take can report the end. Testing
    // this before the deadline lets a past deadline serve as a poll.
    if (buffer_.closed() || buffer_.Deliverable(now) > 0) return WaitResult::Ready;
    if (now >= deadline) return WaitResult::TimedOut;
    // Bytes can become deliverable by age alone, with no write to notify. With a bound of 100 ms
    // and an oldest byte 40 ms old, the sleep lasts at most 60 ms.
    const auto due = buffer_.NextDue(now);
    ++data_waiters_;
    data_waiters_woken_ = false;
    host_cv_.wait_until(lock, due ? std::min(deadline, *due) : deadline);
    --data_waiters_;
  }
}

BlockBuffer::Taken StreamMonitor::TakeCopy(std::uint8_t* destination, std::size_t size) {
  std::lock_guard take_lock(take_mutex_);
  pieces_.clear();
  std::unique_lock lock(mutex_);
  const Clock::time_point now = Clock::now();
  BlockBuffer::Taken taken = buffer_.TakePieces(size, now, pieces_);
  if (taken.size > 0) {
    // The pieces stay put until the next take, which this one's lock holds off.
    lock.unlock();
    BlockBuffer::CopyPieces(pieces_, destination);
    lock.lock();
    taken.next = buffer_.DropTaken(size, now);
  }
  // Asked even when nothing was taken, since a take also releases a block lent by the one before.
  const bool room = WriterToWake();
  lock.unlock();
  if (room) transfer_cv_.notify_all();
  return taken;
}

BlockBuffer::Taken StreamMonitor::TakeBlock() {
  std::lock_guard take_lock(take_mutex_);
  std::unique_lock lock(mutex_);
  // The loan outlasts both locks: the returned pointer holds until the next take, from whichever
  // thread.
  const BlockBuffer::Taken taken = buffer_.TakeBlock(Clock::now());
  // A take that dropped a block gives a writer waiting on a full queue room.
  const bool room = WriterToWake();
  lock.unlock();
  if (room) transfer_cv_.notify_all();
  return taken;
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
    Move(StreamEvent::Abort);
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

}  // namespace stream_loader
