#pragma once

// Where the messages send people for the reason of a failure: the driver's
// lines are shown on standard error as they come, on every system.
inline constexpr char kDriverLines[] = "the driver's lines above";

// Exit codes of velkaro_host. Scripts rely on them; --help, the README and
// the Windows install note list them.
enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,
  kExitLibraryLoad = 2,      // dlopen/LoadLibrary failed (not found, wrong kind, missing symbols)
  kExitNotADriver = 3,       // no CreateBonDriver, or its object is not an IBonDriver2
  kExitOpenTuner = 4,        // OpenTuner failed
  kExitChannelNotFound = 5,  // position out of range, or no/several channels match the name
  // The driver refused the channel, no data in time, the stream ended before
  // the limit, or the output could not be written.
  kExitStreamFailed = 6,
  kExitTsCheckFailed = 7,  // the stream arrived but the transport-stream check found faults
  // The settings are refused (CreateBonDriver returned no object, or info
  // cannot use the settings file), or info finds the server not usable.
  kExitSettingsOrServer = 8,
};
