#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velkaro_sim/stop_signal.h"
#include "velkaro_sim/token_bucket.h"

namespace velkaro_sim {

// What a stream needs from its server: the stop signal and the bookkeeping of open streams.
class StreamHost {
 public:
  virtual const StopSignal& stop_signal() const = 0;
  virtual void StreamOpened(std::optional<int> socket) = 0;
  virtual void StreamClosed(std::optional<int> socket) = 0;
  virtual void BytesSent(std::uint64_t n) = 0;
  // How long one write of the body took to leave for the socket: longer than
  // a copy only while the client does not read and the kernel's buffers are
  // full, as a real server's send() blocks.
  virtual void SendTook(std::chrono::steady_clock::duration took) = 0;

 protected:
  ~StreamHost() = default;
};

// One live stream response. The HTTP library calls Provide() until it returns false or the body
// is done; the object lives as long as the library's response does.
class LiveStream {
 public:
  struct Settings {
    std::uint16_t program_number = 0;
    double rate_bytes_per_second = 0;
    std::optional<std::uint64_t> stall_after_bytes;
    std::optional<std::uint64_t> close_after_bytes;
    std::optional<std::uint64_t> reset_after_bytes;
    const std::string* ts_data = nullptr;  // loops these bytes instead of the pattern
  };

  LiveStream(StreamHost& host, const Settings& settings, std::optional<int> socket);
  ~LiveStream();
  LiveStream(const LiveStream&) = delete;
  LiveStream& operator=(const LiveStream&) = delete;

  bool Provide(httplib::DataSink& sink);

 private:
  std::size_t NextChunkSize() const;
  void Generate(std::size_t n);
  void Stall() const;
  void Reset() const;

  StreamHost& host_;
  Settings settings_;
  std::optional<int> socket_;
  std::optional<TokenBucket> pacer_;
  std::size_t chunk_size_;
  std::vector<std::uint8_t> chunk_;
  std::uint64_t sent_ = 0;
};

}  // namespace velkaro_sim
