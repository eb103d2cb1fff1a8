#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "config/config.h"
#include "http/request_options.h"
#include "http/session.h"
#include "stream_loader/retry_decision.h"
#include "stream_loader/stream_monitor.h"
#include "wake/wake_wait.h"

namespace stream_loader {

// One live stream: a background thread runs the GET (again, after a break,
// when a reconnect policy is given) and feeds the body to the monitor; the
// host's threads wait, take and abort through the monitor. The stream's life
// (the monitor's table, stream_monitor.h):
//
//   Created -> Connecting -> WaitingForResponse -> Streaming -> Ended
//                 ^   |         (redirects)          |
//                 |   +----------+-------------------+--> ReconnectWait --+
//                 +-------------------------------------------------------+
//   every state but the ends -> Failed;  every state -> Aborted (CloseTuner)
//
// After each attempt retry::Decide (retry_decision.h) says which road
// the stream takes: Ended, Failed, or ReconnectWait and the next attempt.
class StreamLoader {
 public:
  using Clock = std::chrono::steady_clock;

  // How long a stream request may go without its status line and first body
  // byte once the request is out; then the attempt counts as failed. A real
  // server answers a live stream only once its tuner delivers, a few seconds,
  // and a transcoding mode takes longer still to start its encoder.
  static constexpr std::chrono::seconds kAnswerBound{20};
  // The transfer thread's name, as debuggers and `top -H` show it.
  static constexpr char kTransferThreadName[] = "velkaro-stream";

  // With wake_on_lan, a first request that cannot connect wakes the server.
  StreamLoader(std::size_t block_size, std::size_t max_blocks, std::size_t min_ready_blocks,
               std::optional<config::ReconnectSettings> reconnect = std::nullopt,
               std::optional<config::WakeOnLanSettings> wake_on_lan = std::nullopt);
  ~StreamLoader();
  StreamLoader(const StreamLoader&) = delete;
  StreamLoader& operator=(const StreamLoader&) = delete;

  // Starts the transfer in the background; always true. The stream comes
  // from the first of urls (baseURL's), the others tried in order when it is
  // busy or unreachable, or a break outlasts a few attempts.
  bool Open(std::vector<std::string> urls, const http::RequestOptions& options);

  WaitResult WaitForResponse(std::int64_t timeout_ms);
  // The first final answer within bound, longer while a sleeping server is
  // woken; an abort ends the wait at once (Failed).
  FirstAnswer WaitForFirstAnswer(Clock::duration bound) {
    return monitor_.WaitForFirstAnswer(Clock::now() + bound);
  }
  WaitResult WaitForData(Clock::time_point deadline) { return monitor_.WaitForData(deadline); }
  bool IsDataFlowing() { return monitor_.IsDataFlowing(); }

  // What the delivery rule allows now; never waits. An aborted loader hands out
  // nothing, also to a take that races the abort.
  BlockBuffer::Taken TakeCopy(std::uint8_t* destination, std::size_t size) {
    return monitor_.TakeCopy(destination, size);
  }
  BlockBuffer::Taken TakeBlock() { return monitor_.TakeBlock(); }
  std::size_t ReadableBytes() { return monitor_.ReadableBytes(); }

  float GetReceiveRate() { return monitor_.ReceiveRate(); }
  bool IsActive() { return monitor_.IsActive(); }
  // Stops the transfer and returns once its thread has ended.
  void Abort();

 private:
  // The transfer thread's body: RunAttempts, with whatever it throws ending
  // the stream as failed instead of the host's process.
  void RunTransfer() noexcept;
  void RunAttempts();
  // The first request could not connect: wakes the server and asks again
  // until it answers a connection, the wait ends or the stream is aborted.
  http::Response WakeAndGet(http::Response response);
  retry::AttemptEnd EndOf(const http::Response& response) const;
  // How the policy bounds a break, and an attempt's number, for the log.
  std::string PolicyText() const;
  static std::string ReasonOf(const retry::AttemptEnd& end, const http::Response& response);
  // The tune's server could not serve: the next one is asked at once.
  bool AskTheNextServer(const retry::Decision& decision, const retry::AttemptEnd& end,
                        const http::Response& response);
  std::string AttemptText(int attempt) const;
  // Carries a decision out: the stream's end, or the wait before the next
  // attempt, with their log lines. False when no attempt follows.
  bool Carry(const retry::Decision& decision, const retry::AttemptEnd& end,
             const http::Response& response);
  bool OnHeaderCallback(std::string_view line);
  // The final response began: below 400, not a redirect that will be followed.
  bool MarkResponded(long code);
  bool OnWriteCallback(std::string_view data);

  const std::optional<config::ReconnectSettings> reconnect_;
  const std::optional<config::WakeOnLanSettings> wake_on_lan_;
  http::RequestOptions options_;
  // The stream's address on each server, baseURL's first.
  std::vector<std::string> urls_;
  // The wake-up in progress, told by the connection that the server answered.
  std::optional<wake::WakeWait> wake_wait_;
  StreamMonitor monitor_;
  // The transfer thread's own view of the attempt in progress, begun afresh
  // with each GET.
  struct AttemptState {
    std::uint64_t bytes = 0;   // body bytes delivered
    bool responded = false;    // its final answer (below 400) arrived
    long rejected_status = 0;  // a status of 400 or above that stopped it
    // The response whose header lines arrive now: a redirect (3xx) is
    // followed only when it names a Location, else it is the final answer.
    long header_status = 0;
    bool header_location = false;
  };
  AttemptState attempt_;
  retry::History history_;
  // When the current break began; none while the stream flows.
  std::optional<Clock::time_point> broke_at_;
  std::atomic<bool> force_closed_{false};
  std::thread transfer_;
  // Last, so it goes first: libcurl's last callbacks, run while the session
  // closes its connection, find every other member still alive.
  http::Session session_;
};

}  // namespace stream_loader
