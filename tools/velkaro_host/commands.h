#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "driver_session.h"
#include "exit_codes.h"

namespace host {

// Each command gets the words after its name and returns the exit code.
int RunList(const std::vector<std::string>& words);
int RunStream(const std::vector<std::string>& words);
int RunZap(const std::vector<std::string>& words);
int RunCheck(const std::vector<std::string>& words);
int RunInfo(const std::vector<std::string>& words);

// Shared by the commands.
int Fail(ExitCode code, const std::string& message);  // prints "velkaro_host: message"
int UsageError(const std::string& message);
// Loads the library, creates the driver object and opens the tuner; prints
// the reason and sets *code when that fails.
std::unique_ptr<DriverSession> OpenDriver(const std::string& path, int* code);
// Set by Ctrl-C while a stream or zap runs (see CatchInterrupt), so the
// summary still appears.
extern std::atomic<bool> g_interrupted;

}  // namespace host
