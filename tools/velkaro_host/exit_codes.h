#pragma once

// Exit codes of velkaro_host. Scripts rely on them; --help lists them.
// Where the messages send people for the reason of a failure.
inline constexpr char kDriverLines[] =
    "the driver's own log lines (on standard error on Linux, in the debugger output on "
    "Windows)";

enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,
  kExitLibraryLoad = 2,      // dlopen/LoadLibrary failed (not found, wrong kind, missing symbols)
  kExitNotADriver = 3,       // no CreateBonDriver, it returned null, or not an IBonDriver2
  kExitOpenTuner = 4,        // OpenTuner failed
  kExitChannelNotFound = 5,  // position out of range, or no/several channels match the name
  kExitStreamFailed = 6,   // SetChannel failed, no data in time, or the output could not be written
  kExitTsCheckFailed = 7,  // the stream arrived but the transport-stream check found faults
  kExitServer = 8,         // info: settings unusable or the server not reachable
};
