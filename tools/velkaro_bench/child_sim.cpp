/*
 * Runs the simulator as a child process and learns its port by polling a file in the temporary
 * directory. A failed start shows only as a port of 0. Stop ends and reaps the child before it
 * reads the captured stdout, so the text is complete.
 */
#include "velkaro_bench/child_sim.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "build_paths.h"

extern char** environ;

namespace bench {

ChildSim::ChildSim(const std::vector<std::string>& args) {
  if (!dir_.created()) return;
  const std::string port_file = dir_.File("port");

  std::vector<std::string> all = {VELKARO_SIM_PATH, "--port", "0", "--port-file", port_file};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of `all`, which must not change until the spawn is done.
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  output_ = dir_.File("output");
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int spawned = posix_spawn(&pid_, VELKARO_SIM_PATH, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    pid_ = -1;
    return;
  }
  // The simulator writes the file by renaming, so a file that exists is whole.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // After a time-out pid_ stays set, so Stop still ends the child although running() is false.
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream file(port_file);
    if (file >> port_) return;
    port_ = 0;
    // A child that exited early is reaped here; clearing pid_ keeps Stop from signalling an id
    // that may be in use again.
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

ChildSim::~ChildSim() { Stop(); }

std::string ChildSim::Stop() {
  if (pid_ <= 0) return "";
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  port_ = 0;
  std::ifstream file(output_);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

}  // namespace bench
