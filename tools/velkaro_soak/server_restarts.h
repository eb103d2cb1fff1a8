#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fault_plan.h"
#include "velkaro_sim/sim_server.h"

namespace velkaro_soak {

// Stops the simulator now and then and starts it again on the same port after
// a short pause, as a server restarting under its clients: every open stream
// breaks, connections are refused meanwhile, and the new run's streams start
// at offset 0.
class ServerRestarts {
 public:
  struct Report {
    std::uint64_t restarts = 0;
    std::chrono::milliseconds longest_down{0};  // from the stop to the start's return
    std::vector<std::string> errors;
  };

  // With long_outage, the first time down lasts that long: an outage of
  // minutes, as a home server's update or reboot, among the short restarts.
  ServerRestarts(velkaro_sim::Server& server, RestartPlan plan,
                 std::chrono::milliseconds long_outage = std::chrono::milliseconds(0));
  ~ServerRestarts();
  ServerRestarts(const ServerRestarts&) = delete;
  ServerRestarts& operator=(const ServerRestarts&) = delete;

  void Start();
  // Ends the restarts, if started, the server running (unless it failed to
  // start again).
  Report Stop();

 private:
  void Run();
  // Waits for `time`; false when Stop came first.
  bool WaitUnlessStopped(std::chrono::milliseconds time);

  velkaro_sim::Server& server_;
  RestartPlan plan_;
  std::chrono::milliseconds long_outage_;
  const int port_;
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stop_ = false;
  Report report_;  // the restart thread's until it is joined
  std::thread thread_;
};

}  // namespace velkaro_soak
