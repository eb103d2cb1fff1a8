/*
 * Runs a child process to its end: it spawns the program with its standard streams redirected,
 * polls for its exit until a deadline, then builds the result from the wait status and the two
 * output files.
 */
#include "process_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/files.h"

extern char** environ;

namespace test {

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& work_dir,
                         std::chrono::seconds limit) {
  // Keeps runs that share a work_dir apart, even on several threads: the first writes
  // process.0.out, the next process.1.out.
  static std::atomic<int> counter{0};
  const std::string id = std::to_string(counter++);
  const std::string out_path = work_dir + "/process." + id + ".out";
  const std::string err_path = work_dir + "/process." + id + ".err";

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  ProcessResult result;
  pid_t pid = 0;
  // args[0] is taken as a path, with no PATH search, so argv needs at least the program.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The error number is the return value; exit_code stays -1.
  if (spawned != 0) {
    result.err = "posix_spawn failed: " + std::to_string(spawned);
    return result;
  }
  // The child's own limits end it; the deadline only catches a hang.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Reaps the killed child, so no zombie stays behind.
      waitpid(pid, &status, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // After a time-out signal stays 0, so the SIGKILL sent above isn't mistaken for a crash.
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (!result.timed_out && WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = ReadFile(out_path);
  result.err = ReadFile(err_path);
  return result;
}

}  // namespace test
