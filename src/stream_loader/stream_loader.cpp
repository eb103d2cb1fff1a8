#include "stream_loader/stream_loader.h"

#include "log/log.h"

namespace {
constexpr long kReceiveBufferBytes = 128 * 1024;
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

  CURL* curl = session_.GetCurlHandle();
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &StreamLoader::OnOpenSocket);
  curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, &StreamLoader::OnCloseSocket);
  curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, this);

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
    completed_ = true;
  }
  // An ended transfer releases every reader waiting for the threshold; what is
  // queued stays readable.
  buffer_.Close();
}

void StreamLoader::MarkFailed() {
  {
    std::lock_guard lock(mutex_);
    response_received_ = true;
    failed_ = true;
  }
  response_cv_.notify_all();
}

void StreamLoader::MarkResponseReceived() {
  {
    std::lock_guard lock(mutex_);
    response_received_ = true;
  }
  response_cv_.notify_all();
}

bool StreamLoader::OnHeaderCallback(std::string_view /*line*/) {
  if (aborted_) return false;
  if (response_received_) return true;

  long code = 0;
  const bool read =
      curl_easy_getinfo(session_.GetCurlHandle(), CURLINFO_RESPONSE_CODE, &code) == CURLE_OK;
  if (!read) code = 0;
  bool result = true;
  if (read && code >= 400) {
    LogError("StreamLoader::OnHeaderCallback(): Invalid status code: %d", static_cast<int>(code));
    failed_ = true;
    result = false;
  } else {
    LogInfo("StreamLoader::OnHeaderCallback(): Received response code: %d, start polling",
            static_cast<int>(code));
  }
  MarkResponseReceived();
  return result;
}

bool StreamLoader::OnWriteCallback(std::string_view data) {
  if (aborted_) return false;
  {
    std::lock_guard lock(rate_mutex_);
    rate_meter_.Add(data.size());
  }
  buffer_.Write(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  return true;
}

curl_socket_t StreamLoader::OnOpenSocket(void* self, curlsocktype /*purpose*/,
                                         curl_sockaddr* address) {
  auto* loader = static_cast<StreamLoader*>(self);
  const platform::SocketHandle socket =
      platform::OpenSocket(address->family, address->socktype, address->protocol);
  std::lock_guard lock(loader->socket_mutex_);
  loader->socket_ = socket;
  return static_cast<curl_socket_t>(socket);
}

int StreamLoader::OnCloseSocket(void* self, curl_socket_t socket) {
  auto* loader = static_cast<StreamLoader*>(self);
  std::lock_guard lock(loader->socket_mutex_);
  if (loader->socket_ == static_cast<platform::SocketHandle>(socket)) {
    loader->socket_ = platform::kInvalidSocket;
  }
  platform::CloseSocket(static_cast<platform::SocketHandle>(socket));
  return 0;
}

void StreamLoader::ForceCloseSocket() {
  std::lock_guard lock(socket_mutex_);
  force_closed_ = true;
  if (socket_ != platform::kInvalidSocket) {
    // Shut down only: libcurl still owns the descriptor and closes it itself.
    platform::ShutdownSocket(socket_);
    socket_ = platform::kInvalidSocket;
  }
}

void StreamLoader::Abort() {
  LogInfo("StreamLoader::Abort(): Aborting");
  aborted_.exchange(true);
  buffer_.Close();
  if (!response_received_) ForceCloseSocket();
  // Wakes the transfer wherever it waits (connecting, status line, a stalled
  // body), so Abort returns at once in every state.
  session_.Cancel();
  if (transfer_.joinable()) transfer_.join();
  response_cv_.notify_all();
}

WaitResult StreamLoader::WaitForResponse(std::int64_t timeout_ms) {
  std::unique_lock lock(mutex_);
  if (!opened_) return WaitResult::NotOpened;
  if (response_received_ && !failed_) return WaitResult::Ready;

  using Clock = std::chrono::steady_clock;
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

WaitResult StreamLoader::WaitForData() {
  if (!opened_) return WaitResult::NotOpened;
  if (failed_) return WaitResult::Failed;
  buffer_.WaitForData();
  return failed_ ? WaitResult::Failed : WaitResult::Ready;
}

bool StreamLoader::WaitForDataFor(std::chrono::milliseconds timeout) {
  return buffer_.WaitForDataFor(timeout);
}

float StreamLoader::GetReceiveRate() {
  std::lock_guard lock(rate_mutex_);
  return rate_meter_.Rate();
}

bool StreamLoader::IsActive() const { return opened_ && !failed_ && !completed_ && !aborted_; }
