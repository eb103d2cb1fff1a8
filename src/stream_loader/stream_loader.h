#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "config/config.h"
#include "http/session.h"
#include "stream_loader/block_buffer.h"
#include "stream_loader/rate_meter.h"

enum class WaitResult : int {
  Ready = 0,
  Failed = 1,
  TimedOut = 2,
  NotOpened = 3,
};

// One live-stream transfer: a background thread runs the GET and feeds the
// body into the block buffer; the host's threads wait, take and abort. No host
// call waits here except the two waits, and each is bounded by its deadline.
class StreamLoader {
 public:
  using Clock = std::chrono::steady_clock;

  StreamLoader(std::size_t block_size, std::size_t max_blocks, std::size_t min_ready_blocks);
  ~StreamLoader();
  StreamLoader(const StreamLoader&) = delete;
  StreamLoader& operator=(const StreamLoader&) = delete;

  // Starts the transfer of base_url + path in the background; always true.
  bool Open(const std::string& base_url, const std::string& path,
            const std::optional<BasicAuth>& basic_auth,
            const std::optional<std::string>& user_agent, const std::optional<std::string>& proxy,
            const std::optional<HeaderMap>& headers);

  WaitResult WaitForResponse(std::int64_t timeout_ms);
  // Until something is deliverable or the transfer ended (Ready), or the
  // deadline passed (TimedOut). Failed for a failed or abandoned stream.
  WaitResult WaitForData(Clock::time_point deadline);
  // A byte arrived lately: a wait that ran out then is the host's short
  // time-out, not a stall.
  bool IsDataFlowing();

  // What the delivery rule allows now; never waits. An aborted loader hands out
  // nothing, also to a take that races the abort.
  BlockBuffer::Taken TakeCopy(std::uint8_t* destination, std::size_t size) {
    return buffer_.TakeCopy(destination, size);
  }
  BlockBuffer::Taken TakeBlock() { return buffer_.TakeBlock(); }
  std::size_t ReadableBytes() { return buffer_.ReadableBytes(); }

  float GetReceiveRate();
  bool IsActive() const;
  // Stops the transfer and returns once its thread has ended.
  void Abort();

 private:
  void RunTransfer();
  void MarkFailed();
  void MarkResponseReceived();
  bool OnHeaderCallback(std::string_view line);
  bool OnWriteCallback(std::string_view data);

  BlockBuffer buffer_;
  // Written under mutex_ (the response waiters' predicate reads them), read
  // without it elsewhere.
  std::atomic<bool> opened_{false};
  std::atomic<bool> response_received_{false};
  std::atomic<bool> completed_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<bool> force_closed_{false};
  std::mutex rate_mutex_;
  RateMeter rate_meter_;
  std::thread transfer_;
  std::mutex mutex_;
  std::condition_variable response_cv_;
  // Last, so it goes first: libcurl's last callbacks, run while the session
  // closes its connection, find every other member still alive.
  http::Session session_;
};
