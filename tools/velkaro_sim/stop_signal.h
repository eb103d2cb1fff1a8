#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velkaro_sim {

// Lets every waiting stream thread wake at once when the server stops.
class StopSignal {
 public:
  using Clock = std::chrono::steady_clock;

  void Raise() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      raised_ = true;
    }
    cv_.notify_all();
  }

  // Lowers the signal for a restart, once every thread that waited on it has ended.
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = false;
  }

  bool raised() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return raised_;
  }

  // False once raised; otherwise true when the deadline passed.
  bool WaitUntil(Clock::time_point deadline) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return !cv_.wait_until(lock, deadline, [this] { return raised_; });
  }

  bool WaitFor(Clock::duration duration) const { return WaitUntil(Clock::now() + duration); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cv_;
  bool raised_ = false;
};

}  // namespace velkaro_sim
