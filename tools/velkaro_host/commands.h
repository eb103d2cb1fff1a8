#pragma once

#include <CLI/CLI.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "driver_session.h"
#include "exit_codes.h"
#include "line_tap.h"
#include "stream_pull.h"

namespace host {

// What each command reads from its part of the command line. The checks on
// the values are made as they are read, so a command runs only with values
// it can use.
struct ListOptions {
  std::string library;
  bool json = false;
};

struct StreamOptions {
  std::string library;
  std::optional<std::string> channel;  // SPACE/CHANNEL; else name is given
  std::optional<std::string> name;
  std::optional<std::string> output;  // a path, "-" for standard output; none: not kept
  PullLimits limits;                  // neither seconds nor bytes: ten seconds
  bool json = false;
};

struct ZapOptions {
  std::string library;
  std::vector<std::string> channels;  // SPACE/CHANNEL each; none: every channel
  PullLimits limits;                  // bytes: the ready mark
  bool json = false;
};

struct CheckOptions {
  std::string file;
  bool json = false;
};

struct InfoOptions {
  std::optional<std::string> settings;  // the settings file, or the library beside it
  std::optional<std::string> base_url;  // else the server named on the command line
  std::string version = "v2";
  std::optional<std::int32_t> mode;
  std::optional<std::string> ca_file;  // with base_url: trusted as caFile is
  bool json = false;
};

// Each command declares its subcommand of the tool with its options, their
// checks and its help, reading into *options; once the command line is read,
// it runs with them, given the driver's lines as heard in this process (null
// when they cannot be), and returns the exit code.
CLI::App* DescribeList(CLI::App& tool, ListOptions& options);
CLI::App* DescribeStream(CLI::App& tool, StreamOptions& options);
CLI::App* DescribeZap(CLI::App& tool, ZapOptions& options);
CLI::App* DescribeCheck(CLI::App& tool, CheckOptions& options);
CLI::App* DescribeInfo(CLI::App& tool, InfoOptions& options);
int RunList(const ListOptions& options, LineTap* tap);
int RunStream(const StreamOptions& options, LineTap* tap);
int RunZap(const ZapOptions& options, LineTap* tap);
int RunCheck(const CheckOptions& options);
int RunInfo(const InfoOptions& options, LineTap* tap);

// Shared by the commands.
// A subcommand of the tool, listed under "Commands" in its help.
CLI::App* AddCommand(CLI::App& tool, const std::string& name, const std::string& summary);
// The LIBRARY argument of a command that loads the driver. Its existence is
// not checked here: a library that cannot be loaded has an exit code of its own.
void AddLibrary(CLI::App& command, std::string& library);
// --json.
void AddJson(CLI::App& command, bool& json, const std::string& what);
int Fail(ExitCode code, const std::string& message);  // prints "velkaro_host: message"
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
