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

}  // namespace

Decision Decide(const AttemptEnd& end, const std::optional<config::ReconnectSettings>& policy,
                const History& history) {
  Decision decision;
  if (!Active(policy) || !Retryable(end, history)) {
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
  decision.next = {failed + 1, history.answered, outage};
  return decision;
}

std::chrono::milliseconds PauseBefore(int attempt, const config::ReconnectSettings& policy) {
  if (attempt <= kAttemptsAtTheInterval) return policy.interval;
  return std::max(policy.interval, kLongestPause);
}

bool MayRetryStatus(long status, const std::optional<config::ReconnectSettings>& policy) {
  return Active(policy) && status >= 500;
}

}  // namespace stream_loader::retry
