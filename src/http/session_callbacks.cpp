// The C callbacks libcurl calls during a transfer, on the transfer's thread.
#include <chrono>
#include <exception>
#include <string_view>

#include "http/session_handles.h"

namespace http {

namespace {

// A Location header with a value: with a 3xx status libcurl makes it the
// redirect's target.
bool IsLocationHeader(std::string_view line) {
  constexpr std::string_view kName = "location:";
  if (line.size() < kName.size() || !EqualsIgnoringCase(line.substr(0, kName.size()), kName)) {
    return false;
  }
  return line.find_first_not_of(" \t\r\n", kName.size()) != std::string_view::npos;
}

// Marks the hop active when a callback starts and again when it returns, so
// time the callback spends waiting is never taken for a silent server.
class ActivityMark {
 public:
  explicit ActivityMark(std::chrono::steady_clock::time_point& mark) : mark_(mark) { Touch(); }
  ~ActivityMark() { Touch(); }
  ActivityMark(const ActivityMark&) = delete;
  ActivityMark& operator=(const ActivityMark&) = delete;

 private:
  void Touch() { mark_ = std::chrono::steady_clock::now(); }
  std::chrono::steady_clock::time_point& mark_;
};

// An exception must not unwind through libcurl: it becomes the transfer's
// failure (the first one kept), and the transfer is stopped.
template <typename Call>
bool Guarded(std::optional<std::string>& failure, Call&& call) {
  try {
    return call();
  } catch (const std::exception& error) {
    if (!failure) failure = error.what();
  } catch (...) {
    if (!failure) failure = "unknown exception";
  }
  return false;
}

}  // namespace

std::size_t Session::Handles::OnHeader(char* data, std::size_t size, std::size_t count,
                                       void* self) {
  auto& session = *static_cast<Session*>(self);
  const std::size_t length = size * count;
  const ActivityMark mark(session.hop_.last_activity);
  const std::string_view line(data, length);
  // libcurl tells the redirect's target only once the response is complete;
  // its body is dropped on the way, as libcurl drops it when it follows itself.
  if (line.starts_with("HTTP/")) {
    session.hop_.redirect_body = false;
    long code = 0;
    curl_easy_getinfo(session.handles_->easy.get(), CURLINFO_RESPONSE_CODE, &code);
    // Zero for a proxy's answer to CONNECT, which is no response of the chain.
    if (code != 0) session.transfer_.status_code = code;
  } else if (IsLocationHeader(line)) {
    const long status = session.transfer_.status_code;
    session.hop_.redirect_body = status >= 300 && status < 400;
  }
  const auto& callback = session.settings_.on_header;
  if (!callback) return length;
  return Guarded(session.transfer_.callback_failure, [&] { return callback(line); }) ? length : 0;
}

std::size_t Session::Handles::OnBody(char* data, std::size_t size, std::size_t count, void* self) {
  auto& session = *static_cast<Session*>(self);
  const std::size_t length = size * count;
  const ActivityMark mark(session.hop_.last_activity);
  if (session.hop_.redirect_body) return length;
  // A redirect's body is no answer; the final response's first byte is.
  if (length > 0) session.hop_.body_started = true;
  Transfer& transfer = session.transfer_;
  const auto& settings = session.settings_;
  const bool taken = Guarded(transfer.callback_failure, [&] {
    if (settings.on_body) return settings.on_body(std::string_view(data, length));
    if (settings.max_body_size && transfer.body.size() + length > *settings.max_body_size) {
      transfer.body_too_large = true;
      return false;
    }
    transfer.body.append(data, length);
    return true;
  });
  return taken ? length : 0;
}

int Session::Handles::OnRequestReady(void* self, char* /*primary_ip*/, char* /*local_ip*/,
                                     int /*primary_port*/, int /*local_port*/) {
  auto& session = *static_cast<Session*>(self);
  session.transfer_.connected = true;
  auto& sent_at = session.hop_.connected_at;
  if (!sent_at) sent_at = std::chrono::steady_clock::now();
  const auto& callback = session.settings_.on_connected;
  if (!callback) return CURL_PREREQFUNC_OK;
  const bool ok = Guarded(session.transfer_.callback_failure, [&] {
    callback();
    return true;
  });
  return ok ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

curl_socket_t Session::Handles::OnOpenSocket(void* self, curlsocktype /*purpose*/,
                                             curl_sockaddr* address) {
  auto& session = *static_cast<Session*>(self);
  return static_cast<curl_socket_t>(
      session.connection_.Open(address->family, address->socktype, address->protocol));
}

int Session::Handles::OnCloseSocket(void* self, curl_socket_t socket) {
  static_cast<Session*>(self)->connection_.Close(static_cast<platform::SocketHandle>(socket));
  return 0;
}

}  // namespace http
