#include "http/session.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <utility>

#include "http/curl_error.h"
#include "http/origin.h"
#include "http/session_handles.h"

namespace http {

// Sessions may be constructed on several threads at once; call_once makes the later ones wait
// until the global setup has finished before they create handles.
void InitializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

namespace {

// How long one curl_multi_poll may sleep; Cancel() wakes it at once anyway.
constexpr int kPollTimeoutMs = 1000;

// libcurl's own limit when it follows redirects itself, kept with its message.
constexpr int kMaxRedirects = 50;

}  // namespace

// The socket callbacks cast between these two types in both directions, so a narrower type on
// either side would cut descriptors short.
static_assert(sizeof(platform::SocketHandle) == sizeof(curl_socket_t));

CURLcode Session::Handles::Fail(CURLcode code, const std::string& message) {
  std::snprintf(error_buffer, sizeof error_buffer, "%s", message.c_str());
  return code;
}

Session::Session() {
  InitializeCurlOnce();
  auto handles = std::make_unique<Handles>();
  handles->easy.reset(curl_easy_init());
  handles->multi.reset(curl_multi_init());
  if (!handles->easy || !handles->multi) return;  // Get() then reports it
  CURL* easy = handles->easy.get();
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handles->error_buffer);
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  // Inside a host process libcurl must never raise or install signals.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // A proxy's answer to CONNECT (an https server through a proxy) is no
  // response of the server's: the header callback hears only the server.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Handles::OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Handles::OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Handles::OnRequestReady);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Handles::OnOpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Handles::OnCloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  handles_ = std::move(handles);
}

Session::~Session() {
  // libcurl closes the cached connection here, through the close callback:
  // everything that callback touches is still alive in this body. The user's
  // callbacks are dropped first, so nothing of the session's owner runs.
  settings_.on_header = nullptr;
  settings_.on_body = nullptr;
  handles_.reset();
}

void Session::SetUrl(std::string url) { settings_.url = std::move(url); }

void Session::SetRequestOptions(const RequestOptions& options) { settings_.request = options; }

void Session::SetHeaderCallback(HeaderCallback callback) {
  settings_.on_header = std::move(callback);
}

void Session::SetWriteCallback(WriteCallback callback) { settings_.on_body = std::move(callback); }

void Session::SetDeadline(std::optional<Clock::time_point> deadline) {
  settings_.deadline = deadline;
}

void Session::SetMaxBodySize(std::size_t bytes) { settings_.max_body_size = bytes; }

// Goes straight to the easy handle, unlike the settings stored in members, and stays in force for
// later transfers.
void Session::SetReceiveBufferSize(long bytes) {
  if (handles_) curl_easy_setopt(handles_->easy.get(), CURLOPT_BUFFERSIZE, bytes);
}

void Session::SetConnectedCallback(std::function<void()> callback) {
  settings_.on_connected = std::move(callback);
}

void Session::SetStallTimeout(std::chrono::milliseconds timeout) {
  settings_.stall_timeout = timeout;
}

void Session::SetAnswerTimeout(std::chrono::milliseconds timeout) {
  settings_.answer_timeout = timeout;
}

Response Session::Get() {
  Response response;
  if (!handles_) {
    response.error = {ErrorCode::InternalError, "libcurl could not be initialised"};
    return response;
  }
  transfer_ = Transfer{};
  const auto result = static_cast<CURLcode>(FollowRedirects());
  response.connected = transfer_.connected;
  // A hop that failed before its status line leaves the previous one's.
  response.status_code = transfer_.status_code;
  response.text = std::move(transfer_.body);
  if (transfer_.callback_failure) {
    // A failure of ours, not a stop the caller asked for: never "cancelled".
    response.error = {ErrorCode::InternalError,
                      "a transfer callback failed: " + *transfer_.callback_failure};
  } else if (transfer_.body_too_large) {
    response.error = {
        ErrorCode::InternalError,
        "response body exceeds " + std::to_string(*settings_.max_body_size) + " bytes"};
  } else if (result != CURLE_OK) {
    response.error = ErrorFromCurl(result, handles_->error_buffer);
  }
  return response;
}

// libcurl following redirects itself would send the configured headers to
// whatever host a redirect names (it keeps back only Authorization and
// cookies), so the chain is followed here, one transfer of the same handle per
// hop, each with what its origin may see. The handle keeps its connections, so
// a hop to the same server still reuses one.
int Session::FollowRedirects() {
  CURL* easy = handles_->easy.get();
  RedirectHop hop{settings_.url, true};
  for (int followed = 0;; ++followed) {
    // A message libcurl left in an earlier hop (a failed address of a name that
    // then connected) is no reason of this one's.
    handles_->error_buffer[0] = '\0';
    std::optional<std::chrono::milliseconds> time_left;
    if (settings_.deadline) {
      time_left = std::chrono::ceil<std::chrono::milliseconds>(*settings_.deadline - Clock::now());
      if (time_left->count() <= 0) {
        return handles_->Fail(CURLE_OPERATION_TIMEDOUT, "no time left for this request");
      }
    }
    ApplyRequestOptions(easy, handles_->header_list, settings_.request, hop, time_left);
    const auto result = static_cast<CURLcode>(Perform());
    if (result != CURLE_OK) return result;

    const char* target = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) {
      return CURLE_OK;  // no redirect, a 3xx without Location too: the answer
    }
    if (followed == kMaxRedirects) {
      return handles_->Fail(CURLE_TOO_MANY_REDIRECTS, "Maximum (50) redirects followed");
    }
    auto next = NextHop(settings_.url, target);
    if (!next) {
      return handles_->Fail(CURLE_UNSUPPORTED_PROTOCOL,
                            "a redirect to other than an http or https URL is not followed");
    }
    hop = std::move(*next);
  }
}

int Session::Perform() {
  CURL* easy = handles_->easy.get();
  CURLM* multi = handles_->multi.get();
  hop_ = Hop{};
  hop_.last_activity = Clock::now();
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  // Short enough to notice a stall within a quarter of its bound.
  const auto& stall = settings_.stall_timeout;
  const int poll_ms =
      stall ? static_cast<int>(std::clamp<long long>(stall->count() / 4, 1, kPollTimeoutMs))
            : kPollTimeoutMs;
  CURLcode result = CURLE_OK;
  for (;;) {
    if (cancelled_.load(std::memory_order_acquire)) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (auto reason = Overdue(Clock::now())) {
      result = handles_->Fail(CURLE_OPERATION_TIMEDOUT, *reason);
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    bool finished = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy) {
        result = message->data.result;
        finished = true;
      }
    }
    if (finished || running == 0) break;
    curl_multi_poll(multi, nullptr, 0, poll_ms, nullptr);
  }
  curl_multi_remove_handle(multi, easy);
  return result;
}

std::optional<std::string> Session::Overdue(Clock::time_point now) const {
  // The stall clock runs from the first body byte: before it, a server
  // starting a transcoder or tuning is slow, not stalled.
  if (!hop_.body_started) {
    const auto& bound = settings_.answer_timeout;
    if (!bound || !hop_.connected_at || now - *hop_.connected_at <= *bound) return {};
    return "no answer within " + std::to_string(bound->count()) + " ms of the request";
  }
  const auto& bound = settings_.stall_timeout;
  if (!bound || now - hop_.last_activity <= *bound) return {};
  return "no data for " + std::to_string(bound->count()) + " ms";
}

void Session::Cancel() {
  // The flag is set before the wakeup, so the woken loop finds it. Nothing clears it again, which
  // is why later Get() calls on this session end as cancelled too.
  cancelled_.store(true, std::memory_order_release);
  if (handles_) curl_multi_wakeup(handles_->multi.get());
}

bool Session::ShutdownConnection() { return connection_.Shutdown(); }

long Session::ResponseCode() const { return transfer_.status_code; }

// Masks from the start of the authority up to its last '@'. In "user:pw@host/a@b" the authority
// ends at index 12, the last '@' before that is at 7, and the result is "***@host/a@b". Without
// "://" the authority is taken to start at 0.
std::string MaskUrlCredentials(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = url.find_first_of("/?#", authority);
  const std::size_t at =
      url.rfind('@', authority_end == std::string::npos ? url.size() : authority_end);
  // An '@' found before the authority is not a credentials mark, so such a URL is returned
  // unchanged, as is one with no '@' at all.
  if (at == std::string::npos || at < authority) return url;
  return url.substr(0, authority) + "***" + url.substr(at);
}

}  // namespace http
