#include "http/session.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <mutex>

#include "http/origin.h"

namespace http {

namespace {

void InitializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string DefaultUserAgent() {
  return std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version;
}

// How long one curl_multi_poll may sleep; Cancel() wakes it at once anyway.
constexpr int kPollTimeoutMs = 1000;

// A Location header with a value: with a 3xx status libcurl makes it the
// redirect's target.
bool IsLocationHeader(std::string_view line) {
  constexpr std::string_view kName = "location:";
  if (line.size() < kName.size() || !EqualsIgnoringCase(line.substr(0, kName.size()), kName)) {
    return false;
  }
  return line.find_first_not_of(" \t\r\n", kName.size()) != std::string_view::npos;
}

// libcurl's own limit when it follows redirects itself, kept with its message.
constexpr int kMaxRedirects = 50;

// A failure found outside libcurl, told the way libcurl tells its own.
CURLcode Failure(char (&error_buffer)[CURL_ERROR_SIZE], CURLcode code, const char* message) {
  std::snprintf(error_buffer, sizeof error_buffer, "%s", message);
  return code;
}

ErrorCode ErrorCodeFromCurl(CURLcode code) {
  switch (code) {
    case CURLE_OK:
      return ErrorCode::Ok;
    case CURLE_UNSUPPORTED_PROTOCOL:
      return ErrorCode::UnsupportedProtocol;
    case CURLE_URL_MALFORMAT:
      return ErrorCode::InvalidUrlFormat;
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorCode::ProxyResolutionFailure;
    case CURLE_COULDNT_RESOLVE_HOST:
      return ErrorCode::HostResolutionFailure;
    case CURLE_COULDNT_CONNECT:
      return ErrorCode::ConnectionFailure;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorCode::OperationTimedOut;
    case CURLE_SSL_CONNECT_ERROR:
      return ErrorCode::SslConnectError;
    case CURLE_PEER_FAILED_VERIFICATION:
      return ErrorCode::SslRemoteCertificateError;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_WRITE_ERROR:
      return ErrorCode::RequestCancelled;
    case CURLE_GOT_NOTHING:
      return ErrorCode::EmptyResponse;
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
      return ErrorCode::GenericSslError;
    case CURLE_SEND_ERROR:
      return ErrorCode::NetworkSendFailure;
    case CURLE_RECV_ERROR:
      return ErrorCode::NetworkReceiveError;
    case CURLE_SSL_CERTPROBLEM:
      return ErrorCode::SslLocalCertificateError;
    case CURLE_SSL_CACERT_BADFILE:
      return ErrorCode::SslCaCertError;
    default:
      // Too many redirects lands here too: a redirect loop is a failure.
      return ErrorCode::InternalError;
  }
}

bool IsTransient(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Marks the transfer active when a callback starts and again when it returns,
// so time the callback spends waiting is never taken for a silent server.
class ActivityMark {
 public:
  explicit ActivityMark(Session& session) : session_(session) { Touch(); }
  ~ActivityMark() { Touch(); }
  ActivityMark(const ActivityMark&) = delete;
  ActivityMark& operator=(const ActivityMark&) = delete;

 private:
  void Touch() { session_.last_activity_ = std::chrono::steady_clock::now(); }
  Session& session_;
};

struct Session::Handles {
  struct EasyCleanup {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
  };
  struct MultiCleanup {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
  };
  struct ListCleanup {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self);
  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int OnRequestReady(void* self, char* primary_ip, char* local_ip, int primary_port,
                            int local_port);
  static int OnCloseSocket(void* self, curl_socket_t socket);

  // Destroyed bottom-up: the multi handle (which closes the cached connection)
  // while the easy handle and its header list still exist.
  std::unique_ptr<curl_slist, ListCleanup> header_list;
  std::unique_ptr<CURL, EasyCleanup> easy;
  std::unique_ptr<CURLM, MultiCleanup> multi;
  char error_buffer[CURL_ERROR_SIZE] = {};
};

static_assert(sizeof(platform::SocketHandle) == sizeof(curl_socket_t));

Session::Session() {
  InitializeCurlOnce();
  auto handles = std::make_unique<Handles>();
  handles->easy.reset(curl_easy_init());
  handles->multi.reset(curl_multi_init());
  if (!handles->easy || !handles->multi) return;  // Get() then reports it
  CURL* easy = handles->easy.get();
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, handles->error_buffer);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, DefaultUserAgent().c_str());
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
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Handles::OnOpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Handles::OnCloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Handles::OnRequestReady);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, this);
  handles_ = std::move(handles);
}

Session::~Session() {
  // libcurl closes the cached connection here, through the close callback:
  // everything that callback touches is still alive in this body. The user's
  // callbacks are dropped first, so nothing of the session's owner runs.
  header_callback_ = nullptr;
  write_callback_ = nullptr;
  handles_.reset();
}

void Session::SetUrl(std::string url) { url_ = std::move(url); }

void Session::SetRequestOptions(const RequestOptions& options) {
  if (!handles_) return;
  CURL* easy = handles_->easy.get();
  if (options.basic_auth) {
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    basic_credentials_ = options.basic_auth->user + ":" + options.basic_auth->password;
  } else {
    basic_credentials_.reset();
  }
  curl_easy_setopt(easy, CURLOPT_USERAGENT,
                   options.user_agent ? options.user_agent->c_str() : DefaultUserAgent().c_str());
  proxy_ = options.proxy;
  headers_.clear();
  for (const auto& [name, value] : options.headers) MergeHeader(name, value);
  connect_timeout_ = options.connect_timeout;
}

void Session::MergeHeader(const std::string& name, const std::string& value) {
  for (auto& header : headers_) {
    if (EqualsIgnoringCase(header.first, name)) {
      header.second = value;
      return;
    }
  }
  headers_.emplace_back(name, value);
}

void Session::SetHeaderCallback(HeaderCallback callback) { header_callback_ = std::move(callback); }

void Session::SetWriteCallback(WriteCallback callback) { write_callback_ = std::move(callback); }

void Session::SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline) {
  deadline_ = deadline;
}

bool Session::ApplyTimeBounds() {
  CURL* easy = handles_->easy.get();
  auto connect = connect_timeout_;
  long total_ms = 0;  // libcurl's "no bound"
  if (deadline_) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    connect = std::min(connect, left);
    total_ms = static_cast<long>(left.count());
  }
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, total_ms);
  return true;
}

void Session::SetMaxBodySize(std::size_t bytes) { max_body_size_ = bytes; }

void Session::SetRequestSentCallback(std::function<void()> callback) {
  request_sent_callback_ = std::move(callback);
}

void Session::SetStallTimeout(std::chrono::milliseconds timeout) { stall_timeout_ = timeout; }

void Session::SetAnswerTimeout(std::chrono::milliseconds timeout) { answer_timeout_ = timeout; }

void Session::SetReceiveBufferSize(long bytes) {
  if (handles_) curl_easy_setopt(handles_->easy.get(), CURLOPT_BUFFERSIZE, bytes);
}

void Session::BuildHeaderList() {
  CURL* easy = handles_->easy.get();
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
  handles_->header_list.reset();
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers_) {
    // "Name;" is libcurl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* extended = curl_slist_append(list, line.c_str());
    if (extended != nullptr) list = extended;
  }
  handles_->header_list.reset(list);
}

void Session::ApplyHopOptions(const std::string& url, bool same_origin) {
  CURL* easy = handles_->easy.get();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());

  // The proxy serves exactly the schemes "http" and "https"; any other
  // spelling goes without it, to libcurl's default.
  const std::string scheme = url.substr(0, url.find(':'));
  const bool proxied = proxy_ && (scheme == "http" || scheme == "https");
  curl_easy_setopt(easy, CURLOPT_PROXY, proxied ? proxy_->c_str() : nullptr);

  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, same_origin ? handles_->header_list.get() : nullptr);
  // libcurl copies the credentials.
  curl_easy_setopt(easy, CURLOPT_USERPWD,
                   same_origin && basic_credentials_ ? basic_credentials_->c_str() : nullptr);
}

// libcurl following redirects itself would send the configured headers to
// whatever host a redirect names (it keeps back only Authorization and
// cookies), so the chain is followed here, one transfer of the same handle per
// hop, each with what its origin may see. The handle keeps its connections, so
// a hop to the same server still reuses one.
int Session::FollowRedirects() {
  CURL* easy = handles_->easy.get();
  std::string url = url_;
  bool same_origin = true;
  for (int followed = 0;; ++followed) {
    ApplyHopOptions(url, same_origin);
    // A message libcurl left in an earlier hop (a failed address of a name that
    // then connected) is no reason of this one's.
    handles_->error_buffer[0] = '\0';
    if (!ApplyTimeBounds()) {
      return Failure(handles_->error_buffer, CURLE_OPERATION_TIMEDOUT,
                     "no time left for this request");
    }
    const auto result = static_cast<CURLcode>(Perform());
    if (result != CURLE_OK) return result;

    const char* target = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || target == nullptr) {
      return CURLE_OK;  // no redirect, a 3xx without Location too: the answer
    }
    if (followed == kMaxRedirects) {
      return Failure(handles_->error_buffer, CURLE_TOO_MANY_REDIRECTS,
                     "Maximum (50) redirects followed");
    }
    auto hop = NextHop(url_, target);
    if (!hop) {
      return Failure(handles_->error_buffer, CURLE_UNSUPPORTED_PROTOCOL,
                     "a redirect to other than an http or https URL is not followed");
    }
    url = std::move(hop->url);
    same_origin = hop->same_origin;
  }
}

int Session::Perform() {
  CURL* easy = handles_->easy.get();
  CURLM* multi = handles_->multi.get();
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  bool finished = false;
  last_activity_ = std::chrono::steady_clock::now();
  request_sent_at_.reset();
  body_started_ = false;
  // Short enough to notice a stall within a quarter of its bound.
  const int poll_ms =
      stall_timeout_
          ? static_cast<int>(std::clamp<long long>(stall_timeout_->count() / 4, 1, kPollTimeoutMs))
          : kPollTimeoutMs;
  while (!finished) {
    if (cancelled_.load(std::memory_order_acquire)) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    const auto now = std::chrono::steady_clock::now();
    // The stall clock runs from the first body byte: before it, a server
    // starting a transcoder or tuning is slow, not stalled.
    if (!body_started_ && answer_timeout_ && request_sent_at_ &&
        now - *request_sent_at_ > *answer_timeout_) {
      result = CURLE_OPERATION_TIMEDOUT;
      std::snprintf(handles_->error_buffer, sizeof handles_->error_buffer,
                    "no answer within %lld ms of the request",
                    static_cast<long long>(answer_timeout_->count()));
      break;
    }
    if (body_started_ && stall_timeout_ && now - last_activity_ > *stall_timeout_) {
      result = CURLE_OPERATION_TIMEDOUT;
      std::snprintf(handles_->error_buffer, sizeof handles_->error_buffer, "no data for %lld ms",
                    static_cast<long long>(stall_timeout_->count()));
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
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

Response Session::Get() {
  Response response;
  if (!handles_) {
    response.error = {ErrorCode::InternalError, "libcurl could not be initialised"};
    return response;
  }
  CURL* easy = handles_->easy.get();
  body_.clear();
  body_too_large_ = false;
  redirect_body_ = false;
  status_code_ = 0;
  callback_failure_.reset();
  connected_ = false;
  BuildHeaderList();
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);

  const auto result = static_cast<CURLcode>(FollowRedirects());
  response.connected = connected_;
  // A hop that failed before its status line leaves the previous one's.
  response.status_code = status_code_;
  response.text = std::move(body_);
  body_.clear();
  if (callback_failure_) {
    // A failure of ours, not a stop the caller asked for: never "cancelled".
    response.error = {ErrorCode::InternalError,
                      "a transfer callback failed: " + *callback_failure_};
  } else if (body_too_large_) {
    response.error = {ErrorCode::InternalError,
                      "response body exceeds " + std::to_string(*max_body_size_) + " bytes"};
  } else if (result != CURLE_OK) {
    const char* buffer = handles_->error_buffer;
    const std::string message =
        buffer[0] != '\0' ? std::string(buffer) : curl_easy_strerror(result);
    response.error = {ErrorCodeFromCurl(result), message, IsTransient(result)};
  }
  return response;
}

void Session::Cancel() {
  cancelled_.store(true, std::memory_order_release);
  if (handles_) curl_multi_wakeup(handles_->multi.get());
}

bool Session::ShutdownConnection() {
  std::lock_guard lock(socket_mutex_);
  if (socket_ == platform::kInvalidSocket) return false;
  // Shut down only: libcurl still owns the descriptor and closes it itself, so
  // a descriptor number reused elsewhere is never touched.
  platform::ShutdownSocket(socket_);
  return true;
}

long Session::ResponseCode() const { return status_code_; }

void Session::RecordCallbackFailure(const char* what) {
  if (!callback_failure_) callback_failure_ = what;
}

// An exception must not unwind through libcurl: it is kept as the transfer's
// failure, and the transfer is stopped.
std::size_t Session::Handles::OnHeader(char* data, std::size_t size, std::size_t count,
                                       void* self) {
  auto* session = static_cast<Session*>(self);
  const std::size_t length = size * count;
  const ActivityMark mark(*session);
  const std::string_view line(data, length);
  // libcurl tells the redirect's target only once the response is complete;
  // its body is dropped on the way, as libcurl drops it when it follows itself.
  if (line.starts_with("HTTP/")) {
    session->redirect_body_ = false;
    long code = 0;
    curl_easy_getinfo(session->handles_->easy.get(), CURLINFO_RESPONSE_CODE, &code);
    // Zero for a proxy's answer to CONNECT, which is no response of the chain.
    if (code != 0) session->status_code_ = code;
  } else if (IsLocationHeader(line)) {
    session->redirect_body_ = session->status_code_ >= 300 && session->status_code_ < 400;
  }
  if (!session->header_callback_) return length;
  try {
    return session->header_callback_(line) ? length : 0;
  } catch (const std::exception& error) {
    session->RecordCallbackFailure(error.what());
  } catch (...) {
    session->RecordCallbackFailure("unknown exception");
  }
  return 0;
}

std::size_t Session::Handles::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* session = static_cast<Session*>(self);
  const std::size_t length = size * count;
  const ActivityMark mark(*session);
  if (session->redirect_body_) return length;
  // A redirect's body is no answer; the final response's first byte is.
  if (length > 0) session->body_started_ = true;
  try {
    if (session->write_callback_) {
      return session->write_callback_(std::string_view(data, length)) ? length : 0;
    }
    if (session->max_body_size_ && session->body_.size() + length > *session->max_body_size_) {
      session->body_too_large_ = true;
      return 0;
    }
    session->body_.append(data, length);
    return length;
  } catch (const std::exception& error) {
    session->RecordCallbackFailure(error.what());
  } catch (...) {
    session->RecordCallbackFailure("unknown exception");
  }
  return 0;
}

int Session::Handles::OnRequestReady(void* self, char* /*primary_ip*/, char* /*local_ip*/,
                                     int /*primary_port*/, int /*local_port*/) {
  auto* session = static_cast<Session*>(self);
  session->connected_ = true;
  if (!session->request_sent_at_) session->request_sent_at_ = std::chrono::steady_clock::now();
  if (!session->request_sent_callback_) return CURL_PREREQFUNC_OK;
  try {
    session->request_sent_callback_();
  } catch (const std::exception& error) {
    session->RecordCallbackFailure(error.what());
    return CURL_PREREQFUNC_ABORT;
  } catch (...) {
    session->RecordCallbackFailure("unknown exception");
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

curl_socket_t Session::Handles::OnOpenSocket(void* self, curlsocktype /*purpose*/,
                                             curl_sockaddr* address) {
  auto* session = static_cast<Session*>(self);
  const platform::SocketHandle socket =
      platform::OpenSocket(address->family, address->socktype, address->protocol);
  std::lock_guard lock(session->socket_mutex_);
  session->socket_ = socket;
  return static_cast<curl_socket_t>(socket);
}

int Session::Handles::OnCloseSocket(void* self, curl_socket_t socket) {
  auto* session = static_cast<Session*>(self);
  const auto handle = static_cast<platform::SocketHandle>(socket);
  std::lock_guard lock(session->socket_mutex_);
  // Forgotten before it is closed, so a shutdown never reaches a reused number.
  if (session->socket_ == handle) session->socket_ = platform::kInvalidSocket;
  platform::CloseSocket(handle);
  return 0;
}

std::string MaskUrlCredentials(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = url.find_first_of("/?#", authority);
  const std::size_t at =
      url.rfind('@', authority_end == std::string::npos ? url.size() : authority_end);
  if (at == std::string::npos || at < authority) return url;
  return url.substr(0, authority) + "***" + url.substr(at);
}

}  // namespace http
