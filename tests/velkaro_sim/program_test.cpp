/*
 * Runs the built simulator program as a child process and checks what a user of the command line
 * sees: the line it prints, the port file, HTTP answers, the reaction to SIGTERM and the exit
 * codes. A wrapper owns the child and the read ends of two pipes. The first test reads the ready
 * line before it connects, because the port is known only from there.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "build_paths.h"

extern char** environ;

namespace {

// The simulator program as a child process with its standard output and error in pipes.
class Program {
 public:
  // Spawns the program with file descriptors 1 and 2 replaced by the pipes' write ends. The
  // argument pointers refer to the strings in args, so args must not change between building argv
  // and the spawn.
  explicit Program(std::vector<std::string> args) {
    args.insert(args.begin(), VELKARO_SIM_PROGRAM);
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write ends; otherwise a read would never meet end of file, even
    // after the child has exited.
    close(out[1]);
    close(err[1]);
    out_ = fdopen(out[0], "r");
    err_ = fdopen(err[0], "r");
  }
  ~Program() {
    // A successful Wait() resets pid_ to -1, so a child that was already reaped is not signalled
    // here.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Wait();
    }
    if (out_ != nullptr) fclose(out_);
    if (err_ != nullptr) fclose(err_);
  }

  // Blocks until a line arrives and keeps its newline. Returns an empty string at end of file.
  std::string ReadLine() {
    char line[512];
    return fgets(line, sizeof line, out_) != nullptr ? line : "";
  }
  // Returns only when the child has closed its standard error, which normally means that it has
  // exited.
  std::string ReadAllErrors() {
    std::string text;
    for (int c; (c = fgetc(err_)) != EOF;) text += static_cast<char>(c);
    return text;
  }
  void Signal(int signal) { kill(pid_, signal); }
  // The exit status, or -1 when it did not exit normally.
  int Wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
  FILE* err_ = nullptr;
};

TEST(SimProgram, ServesUntilSigtermThenExitsCleanly) {
  const std::string port_file = ::testing::TempDir() + "velkaro_sim_port";
  std::remove(port_file.c_str());
  // Port 0 lets the system choose a free port, so parallel runs do not collide.
  Program program({"--port", "0", "--port-file", port_file, "--status", "/api/channels=500"});
  const std::string line = program.ReadLine();
  const std::string prefix = "Velkaro simulator listening on http://127.0.0.1:";
  ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
  // std::stoi stops at the first character that is not a digit, so the newline at the end does no
  // harm.
  const int port = std::stoi(line.substr(prefix.size()));
  int written_port = 0;
  std::ifstream(port_file) >> written_port;
  EXPECT_EQ(written_port, port);

  httplib::Client client("127.0.0.1", port);
  const auto config = client.Get("/api/config");
  ASSERT_TRUE(config);
  EXPECT_EQ(config->status, 200);
  EXPECT_EQ(client.Get("/api/channels")->status, 500);

  program.Signal(SIGTERM);
  EXPECT_EQ(program.Wait(), 0);
  std::remove(port_file.c_str());
}

TEST(SimProgram, BadOptionsPrintUsageAndExitWithTwo) {
  Program program({"--rate", "fast"});
  // Reading to the end before Wait() also keeps the child from blocking on a full pipe.
  EXPECT_NE(program.ReadAllErrors().find("usage: velkaro_sim"), std::string::npos);
  EXPECT_EQ(program.Wait(), 2);
  Program help({"--help"});
  EXPECT_EQ(help.ReadLine().rfind("usage: velkaro_sim", 0), 0u);
  EXPECT_EQ(help.Wait(), 0);
}

}  // namespace
