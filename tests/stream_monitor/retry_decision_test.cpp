// The reconnection policy as a table: how an attempt ended, the settings and
// what came before, against what the stream does next.
#include "stream_loader/retry_decision.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/case_name.h"

using config::ReconnectSettings;

namespace {

using namespace std::chrono_literals;
using stream_loader::retry::Action;
using stream_loader::retry::AttemptEnd;
using stream_loader::retry::History;

const ReconnectSettings kPolicy{3, 250ms, 10000ms, std::nullopt};
// An outage budget of five minutes, attempts unbounded or bounded.
const ReconnectSettings kBudget{std::nullopt, 1000ms, 10000ms, 300s};
const ReconnectSettings kBoth{12, 1000ms, 10000ms, 300s};

// The transfer's ends, as EndOf reads them from a response.
constexpr AttemptEnd Status(long status, std::uint64_t bytes = 0) {
  return {status, false, false, bytes};
}
constexpr AttemptEnd Broken(std::uint64_t bytes = 0) { return {200, true, true, bytes}; }
constexpr AttemptEnd Refused() { return {0, true, true, 0}; }     // no connection at all
constexpr AttemptEnd Malformed() { return {0, true, false, 0}; }  // a URL libcurl refuses
constexpr AttemptEnd EndedAfter(std::uint64_t bytes) { return {200, false, false, bytes}; }

struct DecisionCase {
  const char* name;
  AttemptEnd end;
  std::optional<ReconnectSettings> policy;
  History history;
  Action action;
  bool new_break = false;
  int failed_attempt = 0;
  int next_attempt = 0;                    // for Retry
  std::chrono::milliseconds wait = 250ms;  // for Retry
};

std::vector<DecisionCase> Cases() {
  const History first{0, false};        // a stream's first request
  const History flowing{0, true};       // a stream that has answered and flowed
  const History third{3, true};         // the third attempt after a break
  const History second_busy{2, false};  // busy answers since the tune
  return {
      // Without a policy the end is what it is.
      {"NoPolicyCleanEndCompletes", EndedAfter(5000), std::nullopt, flowing, Action::Complete},
      {"NoPolicyBreakFails", Broken(5000), std::nullopt, flowing, Action::Fail},
      {"NoPolicyBusyFails", Status(503), std::nullopt, first, Action::Fail},
      {"PolicyOfNoAttemptsIsNone", Broken(5000), ReconnectSettings{0, 250ms, 10000ms, std::nullopt},
       flowing, Action::Fail},
      // A break of a flowing stream begins a break; busy answers are retried.
      {"BreakAfterDataBeginsABreak", Broken(5000), kPolicy, flowing, Action::Retry, true, 0, 1},
      {"CleanEndIsABreakToo", EndedAfter(5000), kPolicy, flowing, Action::Retry, true, 0, 1},
      {"BusyAtTheTuneIsRetried", Status(503), kPolicy, first, Action::Retry, true, 0, 1},
      {"BusyAgainIsAFailedAttempt", Status(503), kPolicy, second_busy, Action::Retry, false, 2, 3},
      // The answers that stay what they are.
      {"NotFoundFails", Status(404), kPolicy, flowing, Action::Fail},
      {"UnauthorizedFailsInABreakToo", Status(401), kPolicy, third, Action::Fail},
      {"NotTransientFails", Malformed(), kPolicy, flowing, Action::Fail},
      // A tune whose first request cannot connect is answered, not retried;
      // once the server showed itself, the same failure is a break.
      {"UnreachableAtTheTuneFails", Refused(), kPolicy, first, Action::Fail},
      {"UnreachableAfterBusyIsAnAttempt", Refused(), kPolicy, second_busy, Action::Retry, false, 2,
       3},
      {"UnreachableInABreakIsAnAttempt", Refused(), kPolicy, History{1, true}, Action::Retry, false,
       1, 2},
      // The count: runs out at maxAttempts, and starts afresh only after a
      // whole packet.
      {"LastAttemptFailsAndGivesUp", Refused(), kPolicy, third, Action::GiveUp, false, 3},
      {"LessThanAPacketIsAFailedAttempt", EndedAfter(187), kPolicy, third, Action::GiveUp, false,
       3},
      {"AWholePacketStartsAFreshCount", EndedAfter(188), kPolicy, third, Action::Retry, true, 0, 1},
      // An outage of minutes: ten attempts at the interval, then one each
      // longest pause, until the budget is spent; a count of attempts given
      // beside it bounds the break too, whichever comes first.
      {"TheTenthAttemptStillAtTheInterval", Refused(), kBudget, History{9, true, 9s}, Action::Retry,
       false, 9, 10, 1000ms},
      {"AfterTenTheLongestPause", Refused(), kBudget, History{10, true, 10s}, Action::Retry, false,
       10, 11, 5000ms},
      {"NoCountOnlyTheBudget", Refused(), kBudget, History{40, true, 160s}, Action::Retry, false,
       40, 41, 5000ms},
      {"TheLastAttemptWhenTheBudgetEnds", Refused(), kBudget, History{64, true, 297s},
       Action::Retry, false, 64, 65, 3000ms},
      {"TheBudgetSpentGivesUp", Refused(), kBudget, History{65, true, 300s}, Action::GiveUp, false,
       65},
      {"TheCountBesideTheBudgetEndsFirst", Refused(), kBoth, History{12, true, 30s}, Action::GiveUp,
       false, 12},
      {"ANewBreakStartsItsClock", EndedAfter(188), kBudget, History{64, true, 296s}, Action::Retry,
       true, 0, 1, 1000ms},
  };
}

class RetryDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(RetryDecisionTest, DecidesWhatTheStreamDoesNext) {
  const DecisionCase& c = GetParam();
  const stream_loader::retry::Decision d = stream_loader::retry::Decide(c.end, c.policy, c.history);
  EXPECT_EQ(d.action, c.action);
  if (c.action == Action::Retry || c.action == Action::GiveUp) {
    EXPECT_EQ(d.new_break, c.new_break);
    EXPECT_EQ(d.failed_attempt, c.failed_attempt);
  }
  if (c.action == Action::Retry) {
    EXPECT_EQ(d.wait, c.policy->max_outage ? c.wait : c.policy->interval);
    EXPECT_EQ(d.next.attempt, c.next_attempt);
    EXPECT_EQ(d.next.answered, c.history.answered);
  }
}

INSTANTIATE_TEST_SUITE_P(Ends, RetryDecisionTest, ::testing::ValuesIn(Cases()), test::CaseName());

}  // namespace

namespace {

// With fallback servers: which server the next request goes to.
struct ServerCase {
  const char* name;
  AttemptEnd end;
  std::optional<ReconnectSettings> policy;
  History history;
  int servers;
  Action action;
  int next_server = 0;
};

std::vector<ServerCase> ServerCases() {
  const auto at = [](int server, int attempt = 0, bool answered = false, int failures = 0) {
    return History{attempt, answered, 1s, server, failures};
  };
  return {
      {"ABusyTuneGoesToTheNextServer", Status(503), std::nullopt, at(0), 2, Action::NextServer, 1},
      {"AnUnreachableTuneGoesToTheNextServer", Refused(), std::nullopt, at(0), 3,
       Action::NextServer, 1},
      {"TheLastServerBusyFailsWithoutAPolicy", Status(503), std::nullopt, at(1), 2, Action::Fail},
      {"AFallbackWithoutTheChannelIsSkipped", Status(404), std::nullopt, at(1), 3,
       Action::NextServer, 2},
      {"BaseURLsRefusalIsTheAnswer", Status(404), std::nullopt, at(0), 2, Action::Fail},
      {"TheLastServerBusyLeavesItToThePolicy", Status(503), kBoth, at(1), 2, Action::Retry, 1},
      {"ABreakStaysWithItsServerAtFirst", Refused(), kBoth, at(0, 2, true, 1), 2, Action::Retry, 0},
      {"ThreeFailuresMoveTheBreakOn", Refused(), kBoth, at(0, 3, true, 2), 2, Action::Retry, 1},
      {"TheRoundWrapsToBaseURL", Refused(), kBoth, at(1, 6, true, 2), 2, Action::Retry, 0},
      {"AFallbackThatLostTheChannelPassesItOn", Status(404), kBoth, at(1, 2, true, 0), 3,
       Action::Retry, 2},
  };
}

class ServerDecisionTest : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ServerDecisionTest, ChoosesTheServerOfTheNextRequest) {
  const ServerCase& c = GetParam();
  const auto d = stream_loader::retry::Decide(c.end, c.policy, c.history, {c.servers});
  EXPECT_EQ(d.action, c.action);
  if (c.action == Action::NextServer || c.action == Action::Retry) {
    EXPECT_EQ(d.next.server, c.next_server);
  }
  if (c.action == Action::NextServer) {
    EXPECT_EQ(d.wait, 0ms);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, ServerDecisionTest, ::testing::ValuesIn(ServerCases()),
                         test::CaseName());

}  // namespace
