#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/request_options.h"
#include "platform/platform.h"

namespace http {

class ActivityMark;

// Transfer error kinds. The numbers are printed in log lines and keep the
// numbering users of the driver already know from earlier versions.
enum class ErrorCode : int {
  Ok = 0,
  ConnectionFailure = 1,
  EmptyResponse = 2,
  HostResolutionFailure = 3,
  InternalError = 4,
  InvalidUrlFormat = 5,
  NetworkReceiveError = 6,
  NetworkSendFailure = 7,
  OperationTimedOut = 8,
  ProxyResolutionFailure = 9,
  SslConnectError = 10,
  SslLocalCertificateError = 11,
  SslRemoteCertificateError = 12,
  SslCaCertError = 13,
  GenericSslError = 14,
  UnsupportedProtocol = 15,
  RequestCancelled = 16,
  UnknownError = 1000,
};

struct Error {
  ErrorCode code = ErrorCode::Ok;
  std::string message;
  // The network or the server failed on the way (refused, reset, cut short,
  // timed out): the same request may well succeed later. Never for a failure
  // of the request itself or of its caller's callbacks.
  bool transient = false;
};

struct Response {
  long status_code = 0;
  std::string text;  // the body, unless a write callback took it
  Error error;
  // The connection to the server (or its proxy) was made: a failure without it
  // means the server could not be reached at all.
  bool connected = false;
};

// Both get one piece of the response (a header line with its CRLF, or body
// bytes); returning false stops the transfer as cancelled.
using HeaderCallback = std::function<bool(std::string_view header_line)>;
using WriteCallback = std::function<bool(std::string_view data)>;

// One HTTP session over one libcurl easy handle. Get() runs the transfer on the
// calling thread through libcurl's multi interface, so that Cancel() from any
// other thread ends it at once, whatever state the transfer is in. libcurl
// stays behind this class: no handle or libcurl type leaves it.
//
// Get() follows up to 50 redirects to http and https URLs. The headers, the
// Basic credentials and the URL's userinfo go only to the origin of the URL
// the session was given; a hop elsewhere goes without them.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void SetUrl(std::string url);
  // Replaces the authentication, user agent, proxy, headers and connect bound.
  void SetRequestOptions(const RequestOptions& options);
  void SetHeaderCallback(HeaderCallback callback);
  void SetWriteCallback(WriteCallback callback);
  // The transfer, its connections and redirects included, ends with
  // OperationTimedOut at this time; one already past fails at once without
  // connecting. Absent: no bound.
  void SetDeadline(std::optional<std::chrono::steady_clock::time_point> deadline);
  // Bounds the collected body text (no effect with a write callback).
  void SetMaxBodySize(std::size_t bytes);
  void SetReceiveBufferSize(long bytes);
  // Called once the connection is made, right before the request goes out.
  void SetRequestSentCallback(std::function<void()> callback);
  // A transfer whose body has begun and then receives nothing for this long
  // ends with OperationTimedOut. Time spent inside the callbacks does not
  // count: a write callback that waits for its reader is no silent server.
  void SetStallTimeout(std::chrono::milliseconds timeout);
  // A transfer whose first body byte has not arrived this long after its
  // request went out ends with OperationTimedOut: the bound on the wait for
  // an answer, before the stall bound takes over.
  void SetAnswerTimeout(std::chrono::milliseconds timeout);

  Response Get();
  // Thread-safe; ends a running or later Get() with RequestCancelled.
  void Cancel();
  // Thread-safe: shuts the transfer's open connection down in both directions,
  // so a transfer blocked on it fails at once. The socket stays libcurl's to
  // close. False when no connection was open.
  bool ShutdownConnection();
  // The status code of the response being received, as of the last status line
  // (each response of a redirect chain has its own); 0 before the first. For
  // the callbacks, on the transfer's thread.
  long ResponseCode() const;

 private:
  // The libcurl handles and the C callbacks that reach back into the session.
  struct Handles;
  friend class ActivityMark;
  int Perform();
  // The request and the redirects it leads to; the libcurl result of the last
  // hop, or why the chain stopped.
  int FollowRedirects();
  void BuildHeaderList();
  void ApplyHopOptions(const std::string& url, bool same_origin);
  // Sets libcurl's connect and total bounds from the deadline; false when it
  // has already passed.
  bool ApplyTimeBounds();
  void RecordCallbackFailure(const char* what);
  // Header names compare without letter case: a known name keeps its first
  // spelling and takes the new value.
  void MergeHeader(const std::string& name, const std::string& value);

  std::unique_ptr<Handles> handles_;

  std::string url_;
  std::optional<std::string> proxy_;
  std::optional<std::string> basic_credentials_;  // "user:password"
  std::vector<std::pair<std::string, std::string>> headers_;
  std::chrono::milliseconds connect_timeout_ = kConnectTimeout;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool connected_ = false;
  HeaderCallback header_callback_;
  WriteCallback write_callback_;
  std::function<void()> request_sent_callback_;
  std::optional<std::chrono::milliseconds> stall_timeout_;
  std::optional<std::chrono::milliseconds> answer_timeout_;
  // When the transfer last received something or left a callback.
  std::chrono::steady_clock::time_point last_activity_;
  // When the first request of this transfer went out; whether body bytes came.
  std::optional<std::chrono::steady_clock::time_point> request_sent_at_;
  bool body_started_ = false;
  std::optional<std::size_t> max_body_size_;
  bool body_too_large_ = false;
  // The response being received redirects: its body goes to nobody.
  bool redirect_body_ = false;
  // The code of the chain's last status line, kept over the start of the next
  // hop, whose own libcurl knows only once its status line is in.
  long status_code_ = 0;
  std::string body_;
  // Why a callback threw; the transfer then fails with it, never as cancelled.
  std::optional<std::string> callback_failure_;
  std::atomic<bool> cancelled_{false};
  std::mutex socket_mutex_;
  platform::SocketHandle socket_ = platform::kInvalidSocket;  // the connection open now
};

// The URL with any "user:password@" part replaced by "***@", for log lines.
std::string MaskUrlCredentials(const std::string& url);

}  // namespace http
