#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_kit/driver_copy.h"
#include "segment_tracker.h"

namespace velkaro_soak {

struct Position {
  DWORD space;
  DWORD channel;
  int program;
};

struct DriverReport {
  std::uint64_t bytes_verified = 0;
  std::uint64_t switches = 0;
  std::uint64_t closes = 0;
  // Selections SetChannel refused: a server restarting or busy at that moment.
  std::uint64_t refused = 0;
  std::uint64_t segments = 0;
  std::uint64_t seams = 0;  // reconnections joined inside a selection's stream
  std::uint64_t reads = 0;
  // The longest time a selection's stream delivered nothing between two reads
  // with data: a reconnection or a server restart shows here.
  std::chrono::milliseconds longest_gap{0};
  std::vector<std::string> errors;
};

// One driver object under load: a switching thread that selects random
// channels (now and then closing the tuner instead) and a reader thread that
// polls the stream calls the way a host's streaming thread does. With seams
// allowed the driver reconnects, and a selection's stream may be several
// connections.
class SoakDriver {
 public:
  // stall_limit: the longest an open stream may deliver nothing before the
  // soak calls it stuck.
  SoakDriver(host_kit::DriverPtr driver, std::vector<Position> positions,
             std::chrono::milliseconds switch_interval, std::uint32_t seed,
             SegmentTracker::Seams seams, std::chrono::seconds stall_limit);
  ~SoakDriver();
  SoakDriver(const SoakDriver&) = delete;
  SoakDriver& operator=(const SoakDriver&) = delete;

  void Start();
  // Joins both threads; the driver object stays until Release().
  DriverReport Stop();
  void Release() { driver_.reset(); }

 private:
  void SwitchLoop();
  void ReadLoop();
  void Fail(std::string what);
  void RequestStop();

  host_kit::DriverPtr driver_;
  const std::vector<Position> positions_;
  const std::chrono::milliseconds switch_interval_;
  std::mt19937 random_;
  // Reconnecting drivers against a misbehaving server: a refused selection is
  // the server's answer, not the driver's fault.
  const bool refusals_allowed_;
  const std::chrono::seconds stall_limit_;
  SwitchLog log_;
  SegmentTracker tracker_;
  std::atomic<bool> stop_{false};
  std::mutex stop_mutex_;
  std::condition_variable stop_requested_;  // ends the switcher's pause at once
  std::thread switcher_;
  std::thread reader_;
  DriverReport report_;  // switch counts by the switcher, the rest by the reader
  std::mutex errors_mutex_;
};

}  // namespace velkaro_soak
