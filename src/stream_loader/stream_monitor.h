#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "stream_loader/block_buffer.h"
#include "stream_loader/rate_meter.h"

namespace stream_loader {

enum class WaitResult : int {
  Ready = 0,
  Failed = 1,
  TimedOut = 2,
  NotOpened = 3,
};

// How a new stream's first final answer went, as the tune call tells the host.
enum class FirstAnswer {
  Streaming,  // a response below 400 arrived, after any redirects
  Failed,     // the stream failed (or was abandoned) before one did
  Pending,    // neither yet
};

enum class StreamState {
  Created,
  Connecting,
  WaitingForResponse,
  Streaming,
  ReconnectWait,
  Ended,
  Failed,
  Aborted,
};

// What moves a stream from one state to the next.
enum class StreamEvent {
  Open,           // the transfer starts
  Connected,      // a connection is ready and a request (one per hop) is about to go out
  FinalAnswer,    // a response below 400 that is no redirect to follow
  Break,          // the attempt ended and another will follow
  AttemptBegins,  // the wait between attempts is over
  End,            // the server ended the stream
  Fail,           // the stream failed for good
  Abort,          // the host closed it
};

// The one table of the stream's life (from-state, event, to-state):
//
//   Created --Open--> Connecting --Connected--> WaitingForResponse
//   WaitingForResponse --Connected--> WaitingForResponse   (a redirect's next hop)
//   WaitingForResponse --FinalAnswer--> Streaming --End--> Ended
//   Connecting | WaitingForResponse | Streaming --Break--> ReconnectWait
//   ReconnectWait --AttemptBegins--> Connecting
//   any state but Created and the three ends --Fail--> Failed
//   any state but Aborted --Abort--> Aborted
//
// Ended, Failed and Aborted are the ends: nothing leaves them but an abort
// of an ended or failed stream, whose queued bytes the host no longer wants.
// Empty when the table has no such move.
std::optional<StreamState> NextState(StreamState from, StreamEvent event);

// Everything of one stream that the transfer thread and the host's threads
// share: its state, its block queue and its rate meter, under one lock. Each
// call takes the lock once and answers all its caller needs, so no caller
// re-checks a state between separately locked steps. Host calls never wait,
// except the two waits, each bounded by its deadline. The copies of the body
// run outside the lock, into room the queue lent the writer and out of pieces
// a take consumed, so the lock is only ever held for bookkeeping; that keeps
// an abort prompt.
class StreamMonitor {
 public:
  using Clock = std::chrono::steady_clock;

  // first_packets: how long after its first byte a stream's first delivery
  // hands out whatever is queued (BlockBuffer); zero: the reserve and the
  // bound from the first byte.
  StreamMonitor(std::size_t block_size, std::size_t max_blocks, std::size_t min_ready_blocks,
                Clock::duration delivery_bound = kDeliveryBound,
                Clock::duration first_packets = Clock::duration::zero());
  StreamMonitor(const StreamMonitor&) = delete;
  StreamMonitor& operator=(const StreamMonitor&) = delete;

  // --- the transfer's side; false once aborted, which ends the transfer.
  bool Opened();
  bool Connected();
  // The status line of a response that will stream (below 400).
  bool ResponseArrived();
  // Appends a piece of the body, waiting while the queue is full.
  bool Write(const std::uint8_t* data, std::size_t size, Clock::time_point arrival);
  // A broken transfer will be tried again: its torn packet (bytes past its last
  // whole packet) goes, and the host sees a stall meanwhile.
  bool BeginReconnectWait(std::size_t torn_bytes);
  // The wait between two attempts; false when aborted first.
  bool WaitBeforeAttempt(Clock::duration interval);
  bool BeginAttempt();
  // Terminal states: queued bytes stay deliverable, but for torn_bytes at the
  // queue's end, the torn packet of a reconnecting stream that gave up.
  void End();
  void Fail(std::size_t torn_bytes = 0);

  // --- the host's side.
  WaitResult WaitForResponse(Clock::time_point deadline);
  // Until the first final answer or the stream's failure, or until deadline
  // plus whatever ExtendFirstAnswerWait added meanwhile.
  FirstAnswer WaitForFirstAnswer(Clock::time_point deadline);
  // A sleeping server is being woken: its wake-up time counts as answer time.
  void ExtendFirstAnswerWait(Clock::duration extra);
  // Until something is deliverable or the transfer ended (Ready), or the
  // deadline passed (TimedOut). Failed for a failed or abandoned stream.
  WaitResult WaitForData(Clock::time_point deadline);
  BlockBuffer::Taken TakeCopy(std::uint8_t* destination, std::size_t size);
  BlockBuffer::Taken TakeBlock();
  std::size_t ReadableBytes();
  // KiB per second, from the rate meter.
  float ReceiveRate();
  // A byte arrived within the last second.
  bool IsDataFlowing();
  bool IsActive();
  // Abandons the stream; returns the state it was in.
  StreamState Abort();
  StreamState State();

 private:
  bool Aborted() const { return state_ == StreamState::Aborted; }
  // Moves by the table; false when it has no such move (an aborted stream
  // above all), and the state stays.
  bool Move(StreamEvent event);
  // Why a write might wake the data waiters: its bytes went into an empty
  // queue, the queue is full, or it queued more.
  enum class Wake { FirstByte, Full, Enough };
  // A sleeping waiter is woken for every few blocks, not for each one: a
  // cross-core wake-up per block was most of the stream path's cost.
  static constexpr std::size_t kWakeEveryBlocks = 4;
  // Whether a write that left the queue so must wake the data waiters; marks
  // them woken. The caller notifies once it has let go of the lock.
  bool DataWaitersToWake(Wake why, Clock::time_point now);
  static std::size_t WakeBytes(std::size_t block_size, std::size_t max_blocks,
                               std::size_t min_ready_blocks);
  // Whether a take must wake the writer waiting for room.
  bool WriterToWake() const { return writer_waits_for_room_ && RoomToGoOn(); }
  // A writer held back by a full queue goes on once a quarter of it is free:
  // a host that is behind takes a block at a time, and waking the writer for
  // each would cost a wake-up per take.
  bool RoomToGoOn() const {
    return buffer_.FreeBlocks() >= std::max<std::size_t>(1, buffer_.MaxBlocks() / 4);
  }
  // Ends the stream in a terminal state; what is queued stays deliverable.
  void Settle(StreamEvent event, std::size_t torn_bytes = 0);

  // Takes one at a time: a take ends the loan of the bytes the one before it
  // handed out, which a copying take reads outside mutex_. Taken before mutex_.
  std::mutex take_mutex_;
  std::vector<std::span<const std::uint8_t>> pieces_;  // under take_mutex_

  std::mutex mutex_;
  // The host's waiters: the response, deliverable data.
  std::condition_variable host_cv_;
  // Wakes go only to a waiter that sleeps: how many wait for data, and whether
  // all of them were woken since the last one began to wait.
  int data_waiters_ = 0;
  bool data_waiters_woken_ = false;
  bool writer_waits_for_room_ = false;
  // The transfer's waits: room in the queue, the pause between attempts.
  std::condition_variable transfer_cv_;
  StreamState state_ = StreamState::Created;
  bool had_response_ = false;  // a response began streaming, in any attempt
  Clock::duration first_answer_extension_{};
  BlockBuffer buffer_;
  // Deliverable bytes that wake a sleeping waiter: kWakeEveryBlocks blocks,
  // fewer when the queue would be full before that many are deliverable, and
  // any whole packet without a reserve.
  const std::size_t wake_bytes_;
  RateMeter rate_meter_;
};

}  // namespace stream_loader
