// velkaro_sim: the simulated recording server as a program, for the host tool's tests and the
// demo. Runs until SIGINT or SIGTERM.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "velkaro_sim/sim_options.h"
#include "velkaro_sim/sim_server.h"

namespace {

bool WritePortFile(const std::string& path, int port) {
  // Written beside and renamed, so a reader polling for the file never sees half of it.
  const std::string temporary = path + ".tmp";
  {
    std::ofstream file(temporary, std::ios::trunc);
    file << port << "\n";
    if (!file.flush()) return false;
  }
  return std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  const auto options =
      velkaro_sim::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!options) {
    std::cerr << "velkaro_sim: " << error << "\n" << velkaro_sim::Usage();
    return 2;
  }
  if (options->help) {
    std::cout << velkaro_sim::Usage();
    return 0;
  }

  // Blocked before any thread exists, so every thread inherits the mask and sigwait below is the
  // only receiver. A client that leaves mid-write must not kill the process.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  velkaro_sim::Server server(options->server);
  if (!server.Start(options->host, options->port)) {
    std::cerr << "velkaro_sim: cannot listen on " << options->host << ":" << options->port
              << (options->server.ts_file.empty() ? "" : " or read " + options->server.ts_file)
              << "\n";
    return 1;
  }
  if (!options->port_file.empty() && !WritePortFile(options->port_file, server.port())) {
    std::cerr << "velkaro_sim: cannot write " << options->port_file << "\n";
    return 1;
  }
  std::cout << "Velkaro simulator listening on " << server.base_url() << std::endl;

  int received = 0;
  sigwait(&signals, &received);
  server.Stop();
  // For benchmarks of a client that stops reading: whether it held the server back.
  const std::chrono::duration<double, std::milli> longest = server.LongestBlockedSend();
  std::cout << "Longest blocked send: " << longest.count()
            << " ms, stream bytes sent: " << server.StreamBytesSent() << std::endl;
  return 0;
}
