/*
 * Implements the console functions with POSIX calls; words, paths and output pass through as the
 * bytes they are.
 */
#include <unistd.h>

#include <csignal>

#include "commands.h"
#include "console.h"

namespace host {

std::vector<std::string> CommandLineWords(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareConsole() {}

std::FILE* OpenForWriting(const std::string& utf8_path) {
  return std::fopen(utf8_path.c_str(), "wb");
}

bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

void CatchInterrupt() {
  // The zeroed flags leave out SA_RESTART, so Ctrl-C can also break off a blocking system call.
  struct sigaction action = {};
  action.sa_handler = [](int) { g_interrupted.store(true); };
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace host
