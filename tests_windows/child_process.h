// Runs another Windows program the way a command prompt does, with its
// output caught: for the tests of programs that are whole processes (the host
// tool, the MSVC-ABI host).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace wintest {

struct Finished {
  int exit_code = -1;
  std::string output;  // what it wrote, as bytes
  bool timed_out = false;
};

enum class Caught {
  kOutputAndErrors,  // standard output and standard error in one stream, as 2>&1
  kOutputOnly,       // standard output alone; standard error goes to NUL
};

// Starts program with args, each quoted as the C runtime splits them again,
// and waits for it; one that outlives the time-out is ended.
Finished RunProgram(const std::filesystem::path& program, const std::vector<std::wstring>& args,
                    Caught caught = Caught::kOutputAndErrors,
                    std::chrono::seconds timeout = std::chrono::seconds(120));

}  // namespace wintest
