#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/connection_socket.h"
#include "http/request_options.h"
#include "http/response.h"

namespace http {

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
  void SetConnectedCallback(std::function<void()> callback);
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
  using Clock = std::chrono::steady_clock;

  // The libcurl handles and the C callbacks that reach back into the session.
  struct Handles;

  // What the setters configure; a transfer only reads it.
  struct Settings {
    std::string url;
    RequestOptions request;
    std::optional<Clock::time_point> deadline;
    std::optional<std::size_t> max_body_size;
    std::optional<std::chrono::milliseconds> stall_timeout;
    std::optional<std::chrono::milliseconds> answer_timeout;
    HeaderCallback on_header;
    WriteCallback on_body;
    std::function<void()> on_connected;
  };

  // What one Get learns over its whole redirect chain; reset as it begins.
  struct Transfer {
    std::string body;  // without a write callback
    bool body_too_large = false;
    bool connected = false;
    // The code of the chain's last status line, kept over the start of the next
    // hop, whose own libcurl knows only once its status line is in.
    long status_code = 0;
    // Why a callback threw; the transfer then fails with it, never as cancelled.
    std::optional<std::string> callback_failure;
  };

  // What one request of the chain learns; reset as it begins.
  struct Hop {
    // When the hop last received something or left a callback.
    Clock::time_point last_activity;
    // When the hop first connected, just before its request went out.
    std::optional<Clock::time_point> connected_at;
    bool body_started = false;
    // The response being received redirects: its body goes to nobody.
    bool redirect_body = false;
  };

  // The request and the redirects it leads to; the libcurl result of the last
  // hop, or why the chain stopped.
  int FollowRedirects();
  // One request of the chain, until libcurl or a bound of ours ends it.
  int Perform();
  // Why the hop must end now for want of an answer or of data, if it must.
  std::optional<std::string> Overdue(Clock::time_point now) const;

  std::unique_ptr<Handles> handles_;
  ConnectionSocket connection_;
  Settings settings_;
  Transfer transfer_;
  Hop hop_;
  std::atomic<bool> cancelled_{false};
};

// The URL with any "user:password@" part replaced by "***@", for log lines.
std::string MaskUrlCredentials(const std::string& url);

}  // namespace http
