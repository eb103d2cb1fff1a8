#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

#include "host_kit/driver_library.h"

namespace host {

struct PullLimits {
  std::optional<double> seconds;        // stop after this long, counted from SetChannel
  std::optional<std::uint64_t> bytes;   // stop once this many bytes were delivered
  double no_data_timeout_seconds = 10;  // give up when no data arrives for this long
};

struct PullProgress {
  double elapsed_seconds = 0;
  std::uint64_t bytes = 0;
  float signal_level = 0;
};

enum class PullOutcome {
  kLimitReached,      // the seconds or bytes asked for
  kInterrupted,       // the user pressed Ctrl-C
  kSetChannelFailed,  // the driver refused the channel
  kEnded,             // GetTsStream said FALSE: the stream ended for good, all delivered
  kNoData,            // nothing at all within the time-out
  kStalled,           // data stopped for longer than the time-out
  kSinkFailed,        // the output could not be written
  kDriverStuck,       // SetChannel or GetTsStream did not return within the time-out
};

struct PullResult {
  PullOutcome outcome = PullOutcome::kLimitReached;
  std::optional<double> first_data_seconds;  // SetChannel to the first byte
  double elapsed_seconds = 0;                // SetChannel to the end
  std::uint64_t bytes = 0;
};

const char* DescribeOutcome(PullOutcome outcome);
// The same for a table column: "refused", "ended", or the description.
const char* ShortOutcome(PullOutcome outcome);

// Receives delivered bytes in order; false stops the pull.
using StreamSink = std::function<bool(const std::uint8_t* data, std::size_t size)>;
// Called a few times a second while pulling.
using ProgressCallback = std::function<void(const PullProgress&)>;
// Called on a watchdog thread when a driver call has blocked for longer than
// the time-out, with what was received so far (outcome kDriverStuck). The
// blocked call cannot be taken back, so this must end the process; the pulling
// thread is inside the driver meanwhile and touches none of the caller's state.
using StuckCallback = std::function<void(const PullResult&)>;
// Whether the driver says it is reconnecting now (its own attempts are the
// bound then, not the time-out).
using ReconnectingQuery = std::function<bool()>;

struct PullHooks {
  StreamSink sink;
  ProgressCallback progress;       // may be empty
  StuckCallback stuck;             // may be empty: no watchdog
  ReconnectingQuery reconnecting;  // may be empty: never
  const std::atomic<bool>* interrupted = nullptr;
};

// Selects the channel and pulls the stream with the pointer form of
// GetTsStream, as hosts do: call again at once while data comes, sleep briefly
// when nothing is queued, stop when it answers FALSE (the stream is over).
// With a byte limit the last piece is cut to fit. Silence counts against the
// time-out except while the driver reconnects.
PullResult PullStream(host_kit::DriverCalls& driver, DWORD space, DWORD channel,
                      const PullLimits& limits, const PullHooks& hooks);

}  // namespace host
