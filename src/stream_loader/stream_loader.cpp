#include "stream_loader/stream_loader.h"

#include "log/log.h"

namespace {

constexpr long kReceiveBufferBytes = 128 * 1024;

// A byte within this long counts as data flowing.
constexpr auto kFlowingWithin = std::chrono::seconds(1);

}  // namespace

StreamLoader::StreamLoader(std::size_t block_size, std::size_t max_blocks,
                           std::size_t min_ready_blocks)
    : buffer_(block_size, max_blocks, min_ready_blocks) {}

StreamLoader::~StreamLoader() {
  if (IsActive()) Abort();
  if (transfer_.joinable()) transfer_.join();
}

bool StreamLoader::Open(const std::string& base_url, const std::string& path,
                        const std::optional<BasicAuth>& basic_auth,
                        const std::optional<std::string>& user_agent,
                        const std::optional<std::string>& proxy,
                        const std::optional<HeaderMap>& headers) {
  const std::string url = base_url + path;
  LogInfo("StreamLoader::Open(): Opening %s", http::MaskUrlCredentials(url).c_str());
  session_.SetUrl(url);
  if (basic_auth) session_.SetBasicAuth(basic_auth->user, basic_auth->password);
  if (user_agent) session_.SetUserAgent(*user_agent);
  if (proxy) session_.SetProxies({{"http", *proxy}, {"https", *proxy}});
  if (headers) {
    for (const auto& [name, value] : *headers) session_.MergeHeader(name, value);
  }
  session_.SetHeaderCallback([this](std::string_view line) { return OnHeaderCallback(line); });
  // libcurl's default 16 KiB costs a poll and a recv per 16 KiB; 128 KiB cuts
  // the transfer's CPU per byte by about a third, and more saves little while
  // each stream's memory grows by the buffer.
  session_.SetReceiveBufferSize(kReceiveBufferBytes);
  session_.SetWriteCallback([this](std::string_view data) { return OnWriteCallback(data); });

  opened_ = true;
  transfer_ = platform::StartThread([this] { RunTransfer(); });
  return true;
}

void StreamLoader::RunTransfer() {
  const http::Response response = session_.Get();
  const auto error = response.error.code;

  if (force_closed_) {
    LogInfoText("StreamLoader::Open(): curl socket has been force closed by Abort()");
  } else if (aborted_) {
    // Stopped by Abort after the response: an ordinary end, nothing to report.
  } else if (error != http::ErrorCode::Ok && error != http::ErrorCode::RequestCancelled) {
    // Also a transfer that never opened a socket (a name that does not resolve):
    // reported as the failure it is, so that the host's waits end.
    LogError("StreamLoader::Open(): curl failed with error_code: %d, msg = %s",
             static_cast<int>(error), response.error.message.c_str());
    MarkFailed();
  } else if (response.status_code >= 400) {
    LogError("StreamLoader::Open(): Invalid status code: %d, body = %s",
             static_cast<int>(response.status_code), response.text.c_str());
    MarkFailed();
  }
  if (!failed_ && !aborted_) {
    LogInfo("%s:%d: %s", SourceFileName(__FILE__), __LINE__,
            "curl_easy_perform returned, pulling completed");
    std::lock_guard lock(mutex_);
    completed_ = true;
  }
  // An ended transfer releases every waiter; what is queued stays deliverable.
  buffer_.Close();
}

void StreamLoader::MarkFailed() {
  {
    std::lock_guard lock(mutex_);
    response_received_ = true;
    failed_ = true;
  }
  response_cv_.notify_all();
  // A host that saw the failure in a wait must find the stream ended in its
  // next take; what was queued before stays deliverable.
  buffer_.Close();
}

void StreamLoader::MarkResponseReceived() {
  {
    std::lock_guard lock(mutex_);
    response_received_ = true;
  }
  response_cv_.notify_all();
}

bool StreamLoader::OnHeaderCallback(std::string_view line) {
  if (aborted_) return false;
  if (response_received_) {
    // Each response of a redirect chain starts with its own status line. Only
    // a successful final response may put bytes into the buffer: an error
    // body after a redirect is no transport stream.
    if (!line.starts_with("HTTP/")) return true;
    const long code = session_.ResponseCode();
    if (code < 400) return true;
    LogError("StreamLoader::OnHeaderCallback(): Invalid status code: %d", static_cast<int>(code));
    MarkFailed();
    return false;
  }

  const long code = session_.ResponseCode();
  if (code >= 400) {
    LogError("StreamLoader::OnHeaderCallback(): Invalid status code: %d", static_cast<int>(code));
    MarkFailed();
    return false;
  }
  LogInfo("StreamLoader::OnHeaderCallback(): Received response code: %d, start polling",
          static_cast<int>(code));
  MarkResponseReceived();
  return true;
}

bool StreamLoader::OnWriteCallback(std::string_view data) {
  if (aborted_) return false;
  const Clock::time_point now = Clock::now();
  {
    std::lock_guard lock(rate_mutex_);
    rate_meter_.Add(data.size());
  }
  buffer_.Write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), now);
  return true;
}

void StreamLoader::Abort() {
  LogInfo("StreamLoader::Abort(): Aborting");
  bool before_response = false;
  {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    before_response = !response_received_;
    if (before_response) force_closed_ = true;
  }
  response_cv_.notify_all();
  buffer_.Discard();
  if (before_response) session_.ShutdownConnection();
  // Wakes the transfer wherever it waits (connecting, status line, a stalled
  // body), so Abort returns at once in every state.
  session_.Cancel();
  if (transfer_.joinable()) transfer_.join();
}

WaitResult StreamLoader::WaitForResponse(std::int64_t timeout_ms) {
  std::unique_lock lock(mutex_);
  if (!opened_) return WaitResult::NotOpened;
  if (response_received_ && !failed_) return WaitResult::Ready;

  const auto now = Clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  const auto deadline = timeout_ms <= 0              ? now
                        : timeout_ms >= room.count() ? Clock::time_point::max()
                                                     : now + std::chrono::milliseconds(timeout_ms);
  // An aborted loader gets no response any more; its waiters end as failed.
  const bool arrived =
      response_cv_.wait_until(lock, deadline, [this] { return response_received_ || aborted_; });
  if (!arrived) return WaitResult::TimedOut;
  return failed_ || !response_received_ ? WaitResult::Failed : WaitResult::Ready;
}

WaitResult StreamLoader::WaitForData(Clock::time_point deadline) {
  if (!opened_) return WaitResult::NotOpened;
  if (failed_ || aborted_) return WaitResult::Failed;
  if (!buffer_.WaitDeliverable(deadline)) return WaitResult::TimedOut;
  // The transfer marks a failure before it closes the buffer.
  return failed_ || aborted_ ? WaitResult::Failed : WaitResult::Ready;
}

bool StreamLoader::IsDataFlowing() {
  const auto last = buffer_.LastArrival();
  return last && Clock::now() - *last < kFlowingWithin;
}

float StreamLoader::GetReceiveRate() {
  std::lock_guard lock(rate_mutex_);
  return rate_meter_.Rate();
}

bool StreamLoader::IsActive() const { return opened_ && !failed_ && !completed_ && !aborted_; }
