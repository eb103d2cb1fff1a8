#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "config/config.h"
#include "http/session.h"
#include "platform/platform.h"
#include "stream_loader/block_buffer.h"
#include "stream_loader/rate_meter.h"

enum class WaitResult : int {
  Ready = 0,
  Failed = 1,
  TimedOut = 2,
  NotOpened = 3,
};

// One live-stream transfer: a background thread runs the GET and feeds the
// body into the block buffer; the host's threads wait, read and abort.
class StreamLoader {
 public:
  StreamLoader(std::size_t block_size, std::size_t max_blocks, std::size_t min_ready_blocks);
  ~StreamLoader();
  StreamLoader(const StreamLoader&) = delete;
  StreamLoader& operator=(const StreamLoader&) = delete;

  // Starts the transfer of base_url + path in the background; always true.
  bool Open(const std::string& base_url, const std::string& path,
            const std::optional<BasicAuth>& basic_auth,
            const std::optional<std::string>& user_agent, const std::optional<std::string>& proxy,
            const std::optional<HeaderMap>& headers);

  WaitResult WaitForResponse(std::int64_t timeout_ms);
  WaitResult WaitForData();
  // Like WaitForData, but gives up after timeout; false when it did.
  bool WaitForDataFor(std::chrono::milliseconds timeout);

  std::size_t Read(std::uint8_t* destination, std::size_t size) {
    return buffer_.Read(destination, size);
  }
  std::pair<const std::uint8_t*, std::size_t> ReadBlock() { return buffer_.ReadBlock(); }
  std::size_t ReadableBytes() { return buffer_.ReadableBytes(); }

  float GetReceiveRate();
  bool IsActive() const;
  bool IsAborted() const { return aborted_; }
  // Stops the transfer and returns once its thread has ended.
  void Abort();

 private:
  void RunTransfer();
  void MarkFailed();
  void MarkResponseReceived();
  void ForceCloseSocket();
  bool OnHeaderCallback(std::string_view line);
  bool OnWriteCallback(std::string_view data);
  static curl_socket_t OnOpenSocket(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int OnCloseSocket(void* self, curl_socket_t socket);

  BlockBuffer buffer_;
  std::atomic<bool> opened_{false};
  std::atomic<bool> response_received_{false};
  std::atomic<bool> completed_{false};
  std::atomic<bool> failed_{false};
  std::atomic<bool> aborted_{false};
  std::mutex rate_mutex_;
  RateMeter rate_meter_;
  http::Session session_;
  // The transfer's last socket. libcurl owns it: Abort only shuts it down, and
  // the close callback forgets it under socket_mutex_ before closing, so a
  // descriptor number reused elsewhere is never touched.
  std::mutex socket_mutex_;
  platform::SocketHandle socket_ = platform::kInvalidSocket;
  std::atomic<bool> force_closed_{false};
  std::thread transfer_;
  std::mutex mutex_;
  std::condition_variable response_cv_;
};
