#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "console.h"
#include "driver_session.h"
#include "exit_codes.h"
#include "line_tap.h"

namespace host {

// Each command gets the words after its name and the driver's lines as heard
// in this process (null when they cannot be), and returns the exit code.
int RunList(const std::vector<std::string>& words, LineTap* tap);
int RunStream(const std::vector<std::string>& words, LineTap* tap);
int RunZap(const std::vector<std::string>& words, LineTap* tap);
int RunCheck(const std::vector<std::string>& words);
int RunInfo(const std::vector<std::string>& words, LineTap* tap);

// Shared by the commands.
int Fail(ExitCode code, const std::string& message);  // prints "velkaro_host: message"
int UsageError(const std::string& message);
// How many of the driver's ERROR lines carried an error code so far, to be
// given to ExplainErrorCodeSince after a failure.
int CodedErrorsSoFar(LineTap* tap);
// "(error N: ...)" when an ERROR line of the driver since that count carried
// an error code (the latest of them); empty otherwise.
std::string ErrorCodeExplanationSince(LineTap* tap, int coded_errors_before);
// The same after a failure message, indented on standard error.
void ExplainErrorCodeSince(LineTap* tap, int coded_errors_before);
// Loads the library, creates the driver object and opens the tuner; prints
// the reason and sets *code when that fails.
std::unique_ptr<DriverSession> OpenDriver(const std::string& path, LineTap* tap, int* code);
// Set by Ctrl-C while a stream or zap runs (see CatchInterrupt), so the
// summary still appears.
extern std::atomic<bool> g_interrupted;

}  // namespace host
