#include "server_restarts.h"

#include <algorithm>

namespace velkaro_soak {
namespace {

// A port just given up may take a moment to be bound again.
constexpr int kStartTries = 50;
constexpr std::chrono::milliseconds kStartRetry{10};

}  // namespace

ServerRestarts::ServerRestarts(velkaro_sim::Server& server, RestartPlan plan,
                               std::chrono::milliseconds long_outage)
    : server_(server), plan_(plan), long_outage_(long_outage), port_(server.port()) {}

ServerRestarts::~ServerRestarts() { Stop(); }

void ServerRestarts::Start() {
  thread_ = std::thread([this] { Run(); });
}

ServerRestarts::Report ServerRestarts::Stop() {
  {
    // Setting the flag under the mutex keeps the notification from falling between the waiter's
    // check and its sleep.
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stop_requested_.notify_all();
  if (thread_.joinable()) thread_.join();
  return report_;
}

bool ServerRestarts::WaitUnlessStopped(std::chrono::milliseconds time) {
  std::unique_lock lock(mutex_);
  return !stop_requested_.wait_for(lock, time, [this] { return stop_; });
}

void ServerRestarts::Run() {
  while (WaitUnlessStopped(plan_.NextUptime())) {
    const auto stopped = std::chrono::steady_clock::now();
    server_.Stop();
    // Down on purpose: the clients' attempts are refused meanwhile. A stop
    // cuts a long outage short; the server still comes back for the end.
    const auto downtime = plan_.NextDowntime();
    WaitUnlessStopped(report_.restarts == 0 && long_outage_.count() > 0 ? long_outage_ : downtime);
    bool started = false;
    for (int attempt = 0; attempt < kStartTries && !started; ++attempt) {
      started = server_.Start("127.0.0.1", port_);
      if (!started) std::this_thread::sleep_for(kStartRetry);
    }
    const auto down = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - stopped);
    ++report_.restarts;
    report_.longest_down = std::max(report_.longest_down, down);
    if (!started) {
      report_.errors.push_back("the simulator did not start again on port " +
                               std::to_string(port_));
      return;
    }
  }
}

}  // namespace velkaro_soak
