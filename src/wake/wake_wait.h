#pragma once

#include <chrono>
#include <functional>

#include "config/config.h"

namespace wake {

// One wait for a sleeping server, begun when a connection to it failed: a
// magic packet before each new connection attempt, attempts about once a
// second, until the server answers or the settings' wait has passed.
//
//   WakeWait wait(settings, deadline);
//   while (wait.NextAttempt(pause)) {
//     if (Connect(wait.ConnectBound())) { wait.Answered(); break; }
//   }
class WakeWait {
 public:
  using Clock = std::chrono::steady_clock;
  // Waits for the given time; false when the caller must stop at once (abort).
  using Pause = std::function<bool(Clock::duration)>;

  // How often a connection is tried, and so a packet sent.
  static constexpr std::chrono::milliseconds kAttemptInterval{1000};

  // The wait ends at the settings' wait from now, or at deadline if sooner.
  WakeWait(const config::WakeOnLanSettings& settings, Clock::time_point deadline);

  // Sends a packet, pauses until the next attempt is due; false when the wait
  // ran out (logged) or the pause was broken off.
  bool NextAttempt(const Pause& pause);
  // The connect bound for the attempt now due: at most the interval, so a
  // server that drops the connection attempt is tried again a second later.
  std::chrono::milliseconds ConnectBound() const;
  // The server accepted a connection; logged once.
  void Answered();

 private:
  const config::WakeOnLanSettings settings_;
  const Clock::time_point started_;
  const Clock::time_point end_;
  Clock::time_point next_attempt_;
  bool ended_ = false;
};

}  // namespace wake
