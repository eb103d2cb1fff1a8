#include "stream_loader/retry_decision.h"

#include <algorithm>

namespace stream_loader::retry {
namespace {

bool Active(const std::optional<config::ReconnectSettings>& policy) {
  return policy && policy->max_attempts != 0;
}

// Whether the policy asks again after this end at all.
bool Retryable(const AttemptEnd& end, const History& history) {
  // A busy or broken server, a dropped connection and an ended body are tried
  // again; a 4xx answer (unknown channel, unauthorised) stays what it is.
  if (end.status >= 500) return true;
  if (end.transfer_error) {
    // A server that fails the very first request of a tune (down, or not
    // answering) is that tune's answer: the host hears it from SetChannel and
    // can take another tuner, where retrying would only hide it.
    return end.transient && (history.answered || history.attempt > 0);
  }
  return end.status < 400;
}

// The server could not serve now: busy, or not reached.
bool TheServersFault(const AttemptEnd& end) {
  return end.status >= 500 || (end.transfer_error && end.transient && end.status == 0);
}

bool IsRefusal(const AttemptEnd& end) {
  return !end.transfer_error && end.status >= 400 && end.status < 500;
}

}  // namespace

Decision Decide(const AttemptEnd& end, const std::optional<config::ReconnectSettings>& policy,
                const History& history, Servers servers) {
  Decision decision;
  const bool another_server = history.server + 1 < servers.count;
  // A tune's first round walks the servers in order: one that is busy, cannot
  // be reached or lacks the channel (a fallback's 404) hands the tune to the
  // next at once, before any policy waits.
  if (!history.answered && history.attempt == 0 && another_server &&
      (TheServersFault(end) || (history.server > 0 && IsRefusal(end)))) {
    decision.action = Action::NextServer;
    decision.next = history;
    decision.next.server = history.server + 1;
    return decision;
  }
  const bool fallback_refused = history.server > 0 && servers.count > 1 && IsRefusal(end) &&
                                (history.answered || history.attempt > 0);
  if (!Active(policy) || (!Retryable(end, history) && !fallback_refused)) {
    decision.action = end.transfer_error || end.status >= 400 ? Action::Fail : Action::Complete;
    return decision;
  }
  // An attempt that delivered a whole packet was a stream of its own: its end
  // is a new break with a fresh count. Less is a failed attempt, or a server
  // that answers and breaks at once would be asked again for ever.
  const int failed = end.bytes >= kPacketBytes ? 0 : history.attempt;
  decision.new_break = failed == 0;
  decision.failed_attempt = failed;
  // A new break's clock starts now.
  const Clock::duration outage = decision.new_break ? Clock::duration::zero() : history.outage;
  std::chrono::milliseconds wait = PauseBefore(failed + 1, *policy);
  const bool attempts_used_up = policy->max_attempts && failed >= *policy->max_attempts;
  bool budget_spent = false;
  if (policy->max_outage) {
    // The last attempt comes when the budget ends, not a pause before it.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*policy->max_outage - outage);
    budget_spent = left.count() <= 0;
    wait = std::min(wait, left);
  }
  if (attempts_used_up || budget_spent) {
    decision.action = Action::GiveUp;
    return decision;
  }
  decision.action = Action::Retry;
  decision.wait = wait;
  decision.next = {failed + 1, history.answered, outage, history.server,
                   decision.new_break ? 0 : history.server_failures + 1};
  // A server that failed the break's attempts given to it, or lacks the
  // channel, passes the next attempt on, round the servers.
  if (servers.count > 1 &&
      (fallback_refused || decision.next.server_failures >= kAttemptsPerServer)) {
    decision.next.server = (history.server + 1) % servers.count;
    decision.next.server_failures = 0;
  }
  return decision;
}

std::chrono::milliseconds PauseBefore(int attempt, const config::ReconnectSettings& policy) {
  if (attempt <= kAttemptsAtTheInterval) return policy.interval;
  return std::max(policy.interval, kLongestPause);
}

}  // namespace stream_loader::retry
