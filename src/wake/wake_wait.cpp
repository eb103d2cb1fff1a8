#include "wake/wake_wait.h"

#include <algorithm>

#include "log/log.h"
#include "wake/magic_packet.h"

namespace wake {

namespace {

long long Milliseconds(WakeWait::Clock::duration duration) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

WakeWait::WakeWait(const config::WakeOnLanSettings& settings, Clock::time_point deadline)
    : settings_(settings),
      started_(Clock::now()),
      end_(std::min(deadline, started_ + settings.wait)),
      next_attempt_(started_ + kAttemptInterval) {}

bool WakeWait::NextAttempt(const Pause& pause) {
  if (ended_) return false;
  // Attempts are at least the interval apart, so are the packets.
  SendMagicPacket(settings_);
  // With 400 ms left the pause is cut to 400 ms, and the check after it then ends the wait.
  const auto due = std::min(next_attempt_, end_);
  if (!pause(std::max(due - Clock::now(), Clock::duration::zero()))) {
    ended_ = true;
    return false;
  }
  const auto now = Clock::now();
  if (now >= end_) {
    ended_ = true;
    LogError("Wake-on-LAN: the server did not answer within %lld s",
             static_cast<long long>(settings_.wait.count()));
    return false;
  }
  // Counted from now, so a connection try that took 300 ms leaves a pause of about 700 ms.
  next_attempt_ = now + kAttemptInterval;
  return true;
}

std::chrono::milliseconds WakeWait::ConnectBound() const {
  // Rounded up, then kept within 1 to 1000 ms: 0.4 ms left gives 1, as does a wait already over.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now());
  return std::clamp(left, std::chrono::milliseconds(1), kAttemptInterval);
}

void WakeWait::Answered() {
  if (ended_) return;
  ended_ = true;
  LogInfo("Wake-on-LAN: the server answered after %lld ms", Milliseconds(Clock::now() - started_));
}

}  // namespace wake
