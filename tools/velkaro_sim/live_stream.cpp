#include "velkaro_sim/live_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "velkaro_sim/connection_socket.h"
#include "velkaro_sim/stream_pattern.h"

namespace velkaro_sim {
namespace {

// The HTTP library copies every piece a few times and waits for socket space before each one;
// below about 1 MiB that per-piece cost caps an unlimited stream under 1 GB/s on loopback.
// Paced streams send about a hundred pieces per second so that a reader sees a smooth rate.
constexpr std::size_t kUnlimitedChunk = 1024 * 1024;
constexpr std::size_t kMaxPacedChunk = 64 * 1024;
constexpr double kPiecesPerSecond = 100;
// How often a stalled stream looks whether its client has left.
constexpr auto kStallPollInterval = std::chrono::milliseconds(20);
// How often a stream about to be reset looks whether its client has received everything.
constexpr auto kResetPollInterval = std::chrono::milliseconds(1);

std::size_t PacedChunkSize(double rate) {
  const double piece = rate / kPiecesPerSecond;
  if (piece < 1) return 1;
  return std::min(kMaxPacedChunk, static_cast<std::size_t>(piece));
}

}  // namespace

LiveStream::LiveStream(StreamHost& host, const Settings& settings, std::optional<int> socket)
    : host_(host),
      settings_(settings),
      socket_(socket),
      chunk_size_(settings.rate_bytes_per_second > 0
                      ? PacedChunkSize(settings.rate_bytes_per_second)
                      : kUnlimitedChunk),
      chunk_(chunk_size_) {
  if (settings.rate_bytes_per_second > 0) {
    // Up to a quarter second of catch-up after the client paused, no more.
    pacer_.emplace(settings.rate_bytes_per_second,
                   std::max(2.0 * chunk_size_, settings.rate_bytes_per_second / 4));
  }
  host_.StreamOpened(socket_);
}

LiveStream::~LiveStream() { host_.StreamClosed(socket_); }

std::size_t LiveStream::NextChunkSize() const {
  std::uint64_t n = chunk_size_;
  for (const auto& limit :
       {settings_.stall_after_bytes, settings_.close_after_bytes, settings_.reset_after_bytes}) {
    if (limit && *limit > sent_) n = std::min<std::uint64_t>(n, *limit - sent_);
  }
  return static_cast<std::size_t>(n);
}

void LiveStream::Generate(std::size_t n) {
  if (settings_.ts_data == nullptr) {
    FillStream(settings_.program_number, sent_, chunk_.data(), n);
    return;
  }
  const std::string& data = *settings_.ts_data;
  std::size_t at = static_cast<std::size_t>(sent_ % data.size());
  for (std::size_t done = 0; done < n;) {
    const std::size_t count = std::min(n - done, data.size() - at);
    std::memcpy(chunk_.data() + done, data.data() + at, count);
    done += count;
    at = 0;
  }
}

void LiveStream::Stall() const {
  const StopSignal& stop = host_.stop_signal();
  while (stop.WaitFor(kStallPollInterval)) {
    if (socket_ && PeerClosed(*socket_)) return;
  }
}

void LiveStream::Reset() const {
  if (!socket_) {
    std::fprintf(stderr, "velkaro_sim: stream socket not found, closing it instead of a reset\n");
    return;
  }
  // A reset drops whatever the client has not received yet, so the N bytes must have arrived.
  const StopSignal& stop = host_.stop_signal();
  while (UnacknowledgedBytes(*socket_).value_or(0) > 0 && !PeerClosed(*socket_) &&
         stop.WaitFor(kResetPollInterval)) {
  }
  ResetConnection(*socket_);
}

bool LiveStream::Provide(httplib::DataSink& sink) {
  const StopSignal& stop = host_.stop_signal();
  if (stop.raised()) return false;
  if (settings_.close_after_bytes && sent_ >= *settings_.close_after_bytes) {
    sink.done();
    return true;
  }
  if (settings_.reset_after_bytes && sent_ >= *settings_.reset_after_bytes) {
    Reset();
    return false;
  }
  if (settings_.stall_after_bytes && sent_ >= *settings_.stall_after_bytes) {
    Stall();
    return false;
  }
  const std::size_t n = NextChunkSize();
  if (pacer_ && !pacer_->Acquire(n, stop)) return false;
  Generate(n);
  const auto send_start = std::chrono::steady_clock::now();
  const bool written = sink.write(reinterpret_cast<const char*>(chunk_.data()), n);
  host_.SendTook(std::chrono::steady_clock::now() - send_start);
  if (!written) return false;
  sent_ += n;
  host_.BytesSent(n);
  return true;
}

}  // namespace velkaro_sim
