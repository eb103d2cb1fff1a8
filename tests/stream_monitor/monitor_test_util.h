#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <type_traits>
#include <utility>
#include <vector>

#include "block_buffer/buffer_test_util.h"
#include "stream_loader/stream_monitor.h"

namespace test {

using namespace std::chrono_literals;

// How long a call has to stay inside the monitor to count as waiting, and how
// long a released call may take to come back.
inline constexpr auto kStillWaiting = 50ms;
inline constexpr auto kReleasedWithin = 20s;
// A wait that only a wake ends within kReleasedWithin, yet short enough that a
// missed wake fails the test instead of hanging it.
inline constexpr auto kLongWait = 3 * kReleasedWithin;

// A monitor whose transfer has its answer: the state in which body bytes come.
inline void StartStreaming(stream_loader::StreamMonitor& monitor) {
  monitor.Opened();
  monitor.Connected();
  monitor.ResponseArrived();
}

// Feeds the pattern to a monitor as the transfer does. The stream goes on
// from the cut after a dropped torn tail.
class MonitorSource {
 public:
  explicit MonitorSource(stream_loader::StreamMonitor& monitor) : monitor_(monitor) {}
  bool Write(std::size_t size, Clock::time_point arrival = Clock::now()) {
    const std::vector<std::uint8_t> bytes = Pattern(offset_, size);
    offset_ += size;
    return monitor_.Write(bytes.data(), bytes.size(), arrival);
  }
  void Rewind(std::size_t n) { offset_ -= n; }
  std::uint64_t offset() const { return offset_; }

 private:
  stream_loader::StreamMonitor& monitor_;
  std::uint64_t offset_ = 0;
};

// One monitor call on a thread of its own. Should a failing test leave it
// waiting, the destructor aborts the monitor, which ends every wait in it, so
// that the thread ends and joins.
template <class T>
class Call {
 public:
  template <class F>
  Call(stream_loader::StreamMonitor& monitor, F function)
      : monitor_(monitor), future_(std::async(std::launch::async, std::move(function))) {}
  ~Call() {
    if (future_.valid() && future_.wait_for(0s) != std::future_status::ready) monitor_.Abort();
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  bool IsWaiting() { return future_.wait_for(kStillWaiting) == std::future_status::timeout; }
  bool Returns(std::chrono::milliseconds limit = kReleasedWithin) {
    return future_.wait_for(limit) == std::future_status::ready;
  }
  T Get() { return future_.get(); }

 private:
  stream_loader::StreamMonitor& monitor_;
  std::future<T> future_;
};

template <class F>
Call(stream_loader::StreamMonitor&, F) -> Call<std::invoke_result_t<F>>;

}  // namespace test
