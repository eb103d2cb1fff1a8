#include "http/session.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace http {

namespace {

void InitializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string DefaultUserAgent() { return std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version; }

// How long one curl_multi_poll may sleep; Cancel() wakes it at once anyway.
constexpr int kPollTimeoutMs = 1000;

}  // namespace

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

Session::Session() {
  InitializeCurlOnce();
  easy_ = curl_easy_init();
  multi_ = curl_multi_init();
  if (easy_ == nullptr) return;
  curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_buffer_);
  curl_easy_setopt(easy_, CURLOPT_USERAGENT, DefaultUserAgent().c_str());
  curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 50L);
  curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy_, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(easy_, CURLOPT_ACCEPT_ENCODING, "");
  // Inside a host process libcurl must never raise or install signals.
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Session::OnHeader);
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Session::OnBody);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
}

Session::~Session() {
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  if (header_list_ != nullptr) curl_slist_free_all(header_list_);
}

void Session::SetUrl(std::string url) { url_ = std::move(url); }

void Session::SetBasicAuth(const std::string& user, const std::string& password) {
  if (easy_ == nullptr) return;
  curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
  const std::string credentials = user + ":" + password;
  curl_easy_setopt(easy_, CURLOPT_USERPWD, credentials.c_str());  // libcurl copies it
}

void Session::SetUserAgent(const std::string& user_agent) {
  if (easy_ != nullptr) curl_easy_setopt(easy_, CURLOPT_USERAGENT, user_agent.c_str());
}

void Session::SetProxies(std::map<std::string, std::string> proxies) {
  proxies_ = std::move(proxies);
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

void Session::SetTimeouts(std::chrono::milliseconds connect, std::chrono::milliseconds total) {
  if (easy_ == nullptr) return;
  curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count()));
}

void Session::SetMaxBodySize(std::size_t bytes) { max_body_size_ = bytes; }

void Session::SetReceiveBufferSize(long bytes) {
  if (easy_ != nullptr) curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, bytes);
}

void Session::ApplyRequestOptions() {
  curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());

  const std::string scheme = url_.substr(0, url_.find(':'));
  const auto proxy = proxies_.find(scheme);
  if (proxy != proxies_.end()) curl_easy_setopt(easy_, CURLOPT_PROXY, proxy->second.c_str());

  if (header_list_ != nullptr) {
    curl_slist_free_all(header_list_);
    header_list_ = nullptr;
  }
  for (const auto& [name, value] : headers_) {
    // "Name;" is libcurl's way to send a header with an empty value.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* extended = curl_slist_append(header_list_, line.c_str());
    if (extended != nullptr) header_list_ = extended;
  }
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
}

CURLcode Session::Perform() {
  if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return CURLE_FAILED_INIT;
  CURLcode result = CURLE_OK;
  bool finished = false;
  while (!finished) {
    if (cancelled_.load(std::memory_order_acquire)) {
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int running = 0;
    if (curl_multi_perform(multi_, &running) != CURLM_OK) {
      result = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        result = message->data.result;
        finished = true;
      }
    }
    if (finished || running == 0) break;
    curl_multi_poll(multi_, nullptr, 0, kPollTimeoutMs, nullptr);
  }
  curl_multi_remove_handle(multi_, easy_);
  return result;
}

Response Session::Get() {
  Response response;
  if (easy_ == nullptr || multi_ == nullptr) {
    response.error = {ErrorCode::InternalError, "libcurl could not be initialised"};
    return response;
  }
  error_buffer_[0] = '\0';
  body_.clear();
  body_too_large_ = false;
  ApplyRequestOptions();
  curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);

  const CURLcode result = Perform();

  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  response.status_code = status;
  response.text = std::move(body_);
  body_.clear();
  if (body_too_large_) {
    response.error = {ErrorCode::InternalError, "response body exceeds " +
                                                    std::to_string(*max_body_size_) + " bytes"};
  } else if (result != CURLE_OK) {
    const std::string message =
        error_buffer_[0] != '\0' ? std::string(error_buffer_) : curl_easy_strerror(result);
    response.error = {ErrorCodeFromCurl(result), message};
  }
  return response;
}

void Session::Cancel() {
  cancelled_.store(true, std::memory_order_release);
  if (multi_ != nullptr) curl_multi_wakeup(multi_);
}

std::size_t Session::OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
  auto* session = static_cast<Session*>(self);
  const std::size_t length = size * count;
  if (!session->header_callback_) return length;
  try {
    return session->header_callback_(std::string_view(data, length)) ? length : 0;
  } catch (...) {
    return 0;  // an exception must not unwind through libcurl
  }
}

std::size_t Session::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto* session = static_cast<Session*>(self);
  const std::size_t length = size * count;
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
  } catch (...) {
    return 0;
  }
}

std::string MaskUrlCredentials(const std::string& url) {
  const std::size_t scheme_end = url.find("://");
  const std::size_t authority = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const std::size_t authority_end = url.find_first_of("/?#", authority);
  const std::size_t at = url.rfind('@', authority_end == std::string::npos ? url.size() : authority_end);
  if (at == std::string::npos || at < authority) return url;
  return url.substr(0, authority) + "***" + url.substr(at);
}

}  // namespace http
