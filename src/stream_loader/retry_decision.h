#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "config/config.h"

// What the stream does once one attempt (one GET, redirects included) has
// ended: the whole reconnection policy, as one function of the attempt's end,
// the settings and what came before, so that it can be read and tested apart
// from the transfer.
namespace stream_loader::retry {

// How one attempt ended, as the transfer saw it.
struct AttemptEnd {
  long status = 0;              // the last status line's code; 0 when none came
  bool transfer_error = false;  // failed on the way, not stopped by the stream itself
  bool transient = false;       // ...and the same request may well succeed later
  std::uint64_t bytes = 0;      // body bytes this attempt delivered
};

// What came before the attempt.
using Clock = std::chrono::steady_clock;

struct History {
  // The attempt's number within the current break: 0 for a stream's first
  // transfer or one that delivered, 1 for the first attempt after a break.
  int attempt = 0;
  // Some attempt of this stream got a final answer below 400. Until then the
  // server has not shown that it can stream this channel.
  bool answered = false;
  // How long the current break has lasted when the attempt ended.
  Clock::duration outage{};
  // The server the attempt went to (0: baseURL, then the fallbacks in order),
  // and how many attempts of the current break it has failed so far.
  int server = 0;
  int server_failures = 0;
};

// The servers a stream may come from: baseURL, then the fallbacks.
struct Servers {
  int count = 1;
};

enum class Action {
  Complete,    // the stream ended normally: what is queued is delivered, then the end
  Fail,        // the stream failed for good, as it would without a policy
  Retry,       // ask again after `wait`
  GiveUp,      // the policy's attempts are used up: the stream fails
  NextServer,  // the tune's server is busy, unreachable or lacks the channel: ask the next at once
};

struct Decision {
  Action action = Action::Complete;
  // For Retry and GiveUp: this end began a break (the stream had been
  // flowing, or this was its first request) rather than failing an attempt.
  bool new_break = false;
  // For Retry and GiveUp: the number of the attempt that just failed within
  // its break (0 for the end that began it).
  int failed_attempt = 0;
  std::chrono::milliseconds wait{0};
  // The history of the attempt a Retry starts; its outage is the break's time
  // so far, without the wait.
  History next;
};

// A whole transport packet: an attempt that delivered less tore the one packet
// it started, and counts as failed.
inline constexpr std::uint64_t kPacketBytes = 188;

// The pace of a break's attempts: the first ten at the settings' interval (a
// server restarting quickly, a tuner freed a moment later), then one every
// kLongestPause, so an outage of minutes costs a request every few seconds
// and the stream resumes within that long of the server's return.
inline constexpr int kAttemptsAtTheInterval = 10;
inline constexpr std::chrono::milliseconds kLongestPause{5000};

// The pause before the break's attempt number `attempt` (1 for the first).
std::chrono::milliseconds PauseBefore(int attempt, const config::ReconnectSettings& policy);

// The attempts a break gives one server before its next attempt goes to the
// next server (with fallbacks): a server that is restarting gets a moment,
// one that stays away does not hold the recording.
inline constexpr int kAttemptsPerServer = 3;

Decision Decide(const AttemptEnd& end, const std::optional<config::ReconnectSettings>& policy,
                const History& history, Servers servers = {});

}  // namespace stream_loader::retry
