#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host_kit/temp_dir.h"

namespace test {

// A temporary directory, removed with everything in it.
struct TempDir : host_kit::TempDir {
  TempDir() : host_kit::TempDir("velkaro_host_test") {}
};

struct ProcessResult {
  int exit_code = -1;  // -1: killed by a signal or after the time limit
  int signal = 0;      // the signal that ended it, if one did
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Runs the program with its arguments and standard input from /dev/null,
// collecting its output through files in work_dir (so a chatty child never
// blocks on a full pipe). Killed after the time limit.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& work_dir,
                         std::chrono::seconds limit = std::chrono::seconds(60));

}  // namespace test
