#include "stream_loader/stream_loader.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <new>

#include "log/log.h"
#include "platform/platform.h"
#include "stream_loader/reconnect_lines.h"

namespace stream_loader {

namespace {

constexpr long kReceiveBufferBytes = 128 * 1024;

double Seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Header names compare without letter case.
bool IsHeaderNamed(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() || line[name.size()] != ':') return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
  }
  return true;
}

// Nothing may leave the transfer thread, this line included.
void LogFailure(const char* reason) noexcept {
  try {
    LogError("StreamLoader::RunTransfer(): the transfer failed: %s", reason);
  } catch (...) {
  }
}

}  // namespace

StreamLoader::StreamLoader(std::size_t block_size, std::size_t max_blocks,
                           std::size_t min_ready_blocks,
                           std::optional<config::ReconnectSettings> reconnect,
                           std::optional<config::WakeOnLanSettings> wake_on_lan)
    : reconnect_(reconnect && reconnect->max_attempts != 0 ? reconnect : std::nullopt),
      wake_on_lan_(wake_on_lan),
      // A new channel's first packets reach the host at once.
      monitor_(block_size, max_blocks, min_ready_blocks, kDeliveryBound, kFirstPacketsAtOnce) {}

StreamLoader::~StreamLoader() {
  if (IsActive()) Abort();
  if (transfer_.joinable()) transfer_.join();
}

bool StreamLoader::Open(std::vector<std::string> urls, const http::RequestOptions& options) {
  urls_ = std::move(urls);
  if (urls_.empty()) urls_.emplace_back();
  LogInfo("StreamLoader::Open(): Opening %s", http::MaskUrlCredentials(urls_.front()).c_str());
  session_.SetUrl(urls_.front());
  options_ = options;
  session_.SetRequestOptions(options_);
  session_.SetHeaderCallback([this](std::string_view line) { return OnHeaderCallback(line); });
  // libcurl's default 16 KiB costs a poll and a recv per 16 KiB; 128 KiB cuts
  // the transfer's CPU per byte by about a third, and more saves little while
  // each stream's memory grows by the buffer.
  session_.SetReceiveBufferSize(kReceiveBufferBytes);
  session_.SetWriteCallback([this](std::string_view data) { return OnWriteCallback(data); });
  session_.SetConnectedCallback([this] {
    if (wake_wait_) wake_wait_->Answered();
    monitor_.Connected();
  });
  session_.SetAnswerTimeout(kAnswerBound);
  if (reconnect_) session_.SetStallTimeout(reconnect_->stall_timeout);

  monitor_.Opened();
  transfer_ = platform::StartThread(kTransferThreadName, [this] { RunTransfer(); });
  return true;
}

void StreamLoader::RunTransfer() noexcept {
  try {
    RunAttempts();
    return;
  } catch (const std::bad_alloc&) {
    LogFailure("out of memory");
  } catch (const std::exception& error) {
    LogFailure(error.what());
  } catch (...) {
    LogFailure("an unexpected error");
  }
  try {
    monitor_.Fail();
  } catch (...) {
  }
}

void StreamLoader::RunAttempts() {
  for (;;) {
    attempt_ = {};
    http::Response response = session_.Get();
    if (history_.attempt == 0 && history_.server == 0 && !broke_at_ && wake_on_lan_ &&
        !response.connected && response.error.transient &&
        monitor_.State() != StreamState::Aborted) {
      response = WakeAndGet(std::move(response));
    }
    if (monitor_.State() == StreamState::Aborted) {
      // Stopped by Abort after the response: an ordinary end, nothing to report.
      if (force_closed_) {
        LogInfoText("StreamLoader::Open(): curl socket has been force closed by Abort()");
      }
      return;
    }
    const retry::AttemptEnd end = EndOf(response);
    // The decision is a function of its inputs; the break's time is one.
    if (broke_at_) history_.outage = Clock::now() - *broke_at_;
    const retry::Servers servers{static_cast<int>(urls_.size())};
    if (!Carry(retry::Decide(end, reconnect_, history_, servers), end, response)) return;
  }
}

http::Response StreamLoader::WakeAndGet(http::Response response) {
  // No deadline of its own: the host's waits are bounded, and Abort ends the
  // wait at once through the monitor.
  wake_wait_.emplace(*wake_on_lan_, Clock::time_point::max());
  // A tune call waiting for this stream's answer waits for the wake-up too.
  monitor_.ExtendFirstAnswerWait(wake_on_lan_->wait);
  const auto pause = [this](Clock::duration interval) {
    return monitor_.WaitBeforeAttempt(interval);
  };
  while (wake_wait_->NextAttempt(pause)) {
    http::RequestOptions attempt = options_;
    attempt.connect_timeout = std::min(attempt.connect_timeout, wake_wait_->ConnectBound());
    session_.SetRequestOptions(attempt);
    response = session_.Get();
    if (response.connected || monitor_.State() == StreamState::Aborted) break;
  }
  session_.SetRequestOptions(options_);
  wake_wait_.reset();
  return response;
}

std::string StreamLoader::ReasonOf(const retry::AttemptEnd& end, const http::Response& response) {
  if (end.status >= 400) return "status " + std::to_string(end.status);
  if (end.transfer_error) {
    return "curl failed with error_code: " + std::to_string(static_cast<int>(response.error.code)) +
           ", msg = " + response.error.message;
  }
  return "the server ended the stream";
}

bool StreamLoader::AskTheNextServer(const retry::Decision& decision, const retry::AttemptEnd& end,
                                    const http::Response& response) {
  const std::string reason = ReasonOf(end, response);
  const std::string& next = urls_[decision.next.server];
  // A fallback's 404 is a server that does not carry the channel.
  LogError("StreamLoader::Open(): %s: %s%s; asking %s",
           http::MaskUrlCredentials(urls_[history_.server]).c_str(), reason.c_str(),
           end.status == 404 && history_.server > 0 ? " (it lacks this channel)" : "",
           http::MaskUrlCredentials(next).c_str());
  if (!monitor_.BeginReconnectWait(end.bytes % kTsPacketSize)) return false;
  session_.SetUrl(next);
  history_ = decision.next;
  return monitor_.BeginAttempt();
}

std::string StreamLoader::PolicyText() const {
  const config::ReconnectSettings& policy = *reconnect_;
  const auto interval = static_cast<long long>(policy.interval.count());
  const auto longest =
      static_cast<long long>(retry::PauseBefore(retry::kAttemptsAtTheInterval + 1, policy).count());
  char text[160];
  if (!policy.max_outage) {
    std::snprintf(text, sizeof text, "up to %d attempts, %lld ms apart", *policy.max_attempts,
                  interval);
    return text;
  }
  const auto budget = static_cast<long long>(policy.max_outage->count());
  if (policy.max_attempts) {
    std::snprintf(text, sizeof text,
                  "up to %d attempts or %lld s, %lld ms apart, after the first %d %lld ms apart",
                  *policy.max_attempts, budget, interval, retry::kAttemptsAtTheInterval, longest);
  } else {
    std::snprintf(text, sizeof text,
                  "for up to %lld s, attempts %lld ms apart, after the first %d %lld ms apart",
                  budget, interval, retry::kAttemptsAtTheInterval, longest);
  }
  return text;
}

std::string StreamLoader::AttemptText(int attempt) const {
  if (!reconnect_->max_attempts) return std::to_string(attempt);
  return std::to_string(attempt) + " of " + std::to_string(*reconnect_->max_attempts);
}

retry::AttemptEnd StreamLoader::EndOf(const http::Response& response) const {
  const auto error = response.error.code;
  retry::AttemptEnd end;
  // A stop the stream asked for itself (a refused status) is no transfer error.
  end.transfer_error = error != http::ErrorCode::Ok && error != http::ErrorCode::RequestCancelled;
  end.transient = response.error.transient;
  end.status = attempt_.rejected_status != 0 ? attempt_.rejected_status : response.status_code;
  end.bytes = attempt_.bytes;
  return end;
}

bool StreamLoader::Carry(const retry::Decision& decision, const retry::AttemptEnd& end,
                         const http::Response& response) {
  using retry::Action;
  const auto error = response.error.code;
  switch (decision.action) {
    case Action::Complete:
      LogInfo("%s:%d: %s", SourceFileName(__FILE__), __LINE__,
              "curl_easy_perform returned, pulling completed");
      monitor_.End();
      return false;
    case Action::Fail:
      if (end.transfer_error) {
        // Also a transfer that never opened a socket (a name that does not
        // resolve): reported as the failure it is, so that the host's waits end.
        LogError("StreamLoader::Open(): curl failed with error_code: %d, msg = %s",
                 static_cast<int>(error), response.error.message.c_str());
      } else {
        LogError("StreamLoader::Open(): Invalid status code: %d, body = %s",
                 static_cast<int>(end.status), response.text.c_str());
      }
      monitor_.Fail();
      return false;
    case Action::NextServer:
      return AskTheNextServer(decision, end, response);
    case Action::Retry:
    case Action::GiveUp:
      break;
  }
  const std::string reason = ReasonOf(end, response);
  if (decision.new_break) {
    broke_at_ = Clock::now();
    LogError(VELKARO_RECONNECT_LINE VELKARO_RECONNECT_INTERRUPTED
             "%s" VELKARO_RECONNECT_INTERRUPTED_AFTER "%llu bytes; %s",
             reason.c_str(), static_cast<unsigned long long>(end.bytes), PolicyText().c_str());
  } else {
    // Where the next attempt goes, when that is another server than this one.
    const std::string next =
        decision.action == Action::Retry && decision.next.server != history_.server
            ? "; next from " + http::MaskUrlCredentials(urls_[decision.next.server])
            : std::string();
    LogError(VELKARO_RECONNECT_LINE VELKARO_RECONNECT_ATTEMPT "%s" VELKARO_RECONNECT_ATTEMPT_FAILED
                                                              "%s%s",
             AttemptText(decision.failed_attempt).c_str(), reason.c_str(), next.c_str());
  }
  // The bytes past the transfer's last whole packet would tear the packet that
  // the next transfer's first byte does not continue; the stream's end is no
  // different once it was joined at packet boundaries.
  const std::size_t torn = end.bytes % kTsPacketSize;
  if (decision.action == Action::GiveUp) {
    LogError(VELKARO_RECONNECT_LINE VELKARO_RECONNECT_GAVE_UP "%d attempts in %.1f s",
             decision.failed_attempt, Seconds(history_.outage));
    monitor_.Fail(torn);
    return false;
  }
  if (!monitor_.BeginReconnectWait(torn)) return false;
  if (!monitor_.WaitBeforeAttempt(decision.wait)) return false;
  if (decision.next.server != history_.server) session_.SetUrl(urls_[decision.next.server]);
  history_ = decision.next;
  // One line per attempt: each failed one says so with its number, so only
  // the first of a break announces itself.
  if (history_.attempt == 1) {
    LogInfo(VELKARO_RECONNECT_LINE VELKARO_RECONNECT_ATTEMPT "%s",
            AttemptText(history_.attempt).c_str());
  }
  return monitor_.BeginAttempt();
}

bool StreamLoader::OnHeaderCallback(std::string_view line) {
  // Each response of a redirect chain starts with its own status line.
  if (!line.starts_with("HTTP/")) {
    if (attempt_.header_status < 300 || attempt_.header_status >= 400) return true;
    if (IsHeaderNamed(line, "location")) attempt_.header_location = true;
    // The end of a redirect's header block: without a Location nothing is
    // followed, so this is the final answer.
    if ((line == "\r\n" || line == "\n") && !attempt_.header_location) {
      return MarkResponded(attempt_.header_status);
    }
    return true;
  }
  const long code = session_.ResponseCode();
  attempt_.header_status = code;
  attempt_.header_location = false;
  // An unreadable status is no answer yet; a redirect's is decided at its end.
  if (code == 0 || (code >= 300 && code < 400)) return true;
  if (code < 400) return MarkResponded(code);
  // Only a successful final response may put bytes into the buffer: an error
  // body, after a redirect too, is no transport stream.
  attempt_.rejected_status = code;
  // A refusal that nothing will follow fails the stream now, so the host's
  // waits hear of it at once; one another attempt or server follows waits for
  // the decision at the transfer's end.
  retry::AttemptEnd refusal;
  refusal.status = code;
  const retry::Servers servers{static_cast<int>(urls_.size())};
  if (retry::Decide(refusal, reconnect_, history_, servers).action == retry::Action::Fail) {
    LogError("StreamLoader::OnHeaderCallback(): Invalid status code: %d", static_cast<int>(code));
    monitor_.Fail();
  }
  return false;
}

bool StreamLoader::MarkResponded(long code) {
  if (attempt_.responded) return true;
  attempt_.responded = true;
  history_.answered = true;
  LogInfo("StreamLoader::OnHeaderCallback(): Received response code: %d, start polling",
          static_cast<int>(code));
  return monitor_.ResponseArrived();
}

bool StreamLoader::OnWriteCallback(std::string_view data) {
  attempt_.bytes += data.size();
  // Resumed once a whole packet of the new transfer is in: less is torn and
  // dropped at the next break.
  if (broke_at_ && attempt_.bytes >= kTsPacketSize) {
    // One summary line per gap.
    LogInfo(VELKARO_RECONNECT_LINE VELKARO_RECONNECT_RESUMED "%.1f s, %d %s",
            Seconds(Clock::now() - *broke_at_), history_.attempt,
            history_.attempt == 1 ? "attempt" : "attempts");
    broke_at_.reset();
  }
  return monitor_.Write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                        Clock::now());
}

void StreamLoader::Abort() {
  LogInfo("StreamLoader::Abort(): Aborting");
  const StreamState was = monitor_.Abort();
  // Said only of a connection that was there to shut down.
  if (was == StreamState::Connecting || was == StreamState::WaitingForResponse) {
    force_closed_ = session_.ShutdownConnection();
  }
  // Wakes the transfer wherever it waits (connecting, status line, a stalled
  // body, the pause between attempts), so Abort returns at once in every state.
  session_.Cancel();
  if (transfer_.joinable()) transfer_.join();
}

WaitResult StreamLoader::WaitForResponse(std::int64_t timeout_ms) {
  const auto now = Clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  const auto deadline = timeout_ms <= 0              ? now
                        : timeout_ms >= room.count() ? Clock::time_point::max()
                                                     : now + std::chrono::milliseconds(timeout_ms);
  return monitor_.WaitForResponse(deadline);
}

}  // namespace stream_loader
