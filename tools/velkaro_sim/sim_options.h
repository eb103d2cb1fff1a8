#pragma once

#include <optional>
#include <string>
#include <vector>

#include "velkaro_sim/sim_server.h"

namespace velkaro_sim {

struct ProgramOptions {
  Options server;
  std::string host = "127.0.0.1";
  int port = 0;
  std::string port_file;
  bool help = false;
};

std::string Usage();

// Parses the command line (without the program name). On failure returns nothing and says why.
std::optional<ProgramOptions> ParseArguments(const std::vector<std::string>& args,
                                             std::string* error);

}  // namespace velkaro_sim
