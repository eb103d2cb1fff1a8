#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "host_kit/temp_dir.h"

namespace bench {

// The simulator as a separate process, so that its CPU time never counts as
// the driver's: getrusage of this process sees only the client side.
class ChildSim {
 public:
  // Arguments after the program name, without --port and --port-file.
  explicit ChildSim(const std::vector<std::string>& args);
  ~ChildSim();
  ChildSim(const ChildSim&) = delete;
  ChildSim& operator=(const ChildSim&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Stops the simulator and returns what it printed, its figures at the stop
  // included; empty when it was not running.
  std::string Stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  host_kit::TempDir dir_{"velkaro-bench-sim"};
  std::string output_;
};

}  // namespace bench
