// The stream's table of states: the roads a stream takes, and that the ends
// are ends.
#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "stream_loader/stream_monitor.h"

using stream_loader::NextState;
using stream_loader::StreamEvent;
using stream_loader::StreamState;

namespace {

using enum StreamState;
using enum StreamEvent;

// Follows events from Created; the state after each, or nothing once refused.
std::vector<std::optional<StreamState>> Walk(const std::vector<StreamEvent>& events) {
  std::vector<std::optional<StreamState>> states;
  std::optional<StreamState> state = Created;
  for (const StreamEvent event : events) {
    state = state ? NextState(*state, event) : std::nullopt;
    states.push_back(state);
  }
  return states;
}

TEST(StreamStates, TheRoadsAStreamTakes) {
  // Redirected twice, answered, broken, asked again, answered, ended.
  EXPECT_EQ(Walk({Open, Connected, Connected, Connected, FinalAnswer, Break, AttemptBegins,
                  Connected, FinalAnswer, End}),
            (std::vector<std::optional<StreamState>>{
                Connecting, WaitingForResponse, WaitingForResponse, WaitingForResponse, Streaming,
                ReconnectWait, Connecting, WaitingForResponse, Streaming, Ended}));
  // Refused at the tune; an attempt that cannot connect breaks again.
  EXPECT_EQ(Walk({Open, Connected, Fail}),
            (std::vector<std::optional<StreamState>>{Connecting, WaitingForResponse, Failed}));
  EXPECT_EQ(
      Walk({Open, Connected, Break, AttemptBegins, Break, AttemptBegins, Fail}),
      (std::vector<std::optional<StreamState>>{Connecting, WaitingForResponse, ReconnectWait,
                                               Connecting, ReconnectWait, Connecting, Failed}));
}

TEST(StreamStates, MovesThatCannotHappenAreRefused) {
  const std::vector<std::pair<StreamState, StreamEvent>> refused = {
      {Created, Connected},   {Connecting, FinalAnswer},
      {Streaming, Connected}, {Streaming, AttemptBegins},
      {ReconnectWait, Break}, {ReconnectWait, FinalAnswer},
      {Created, Fail},        {Connecting, Open},
  };
  for (const auto& [from, event] : refused) {
    EXPECT_EQ(NextState(from, event), std::nullopt)
        << static_cast<int>(from) << " on " << static_cast<int>(event);
  }
}

TEST(StreamStates, TheEndsAreLeftOnlyByAnAbort) {
  for (const StreamState end : {Ended, Failed, Aborted}) {
    for (const StreamEvent event :
         {Open, Connected, FinalAnswer, Break, AttemptBegins, StreamEvent::End, Fail}) {
      EXPECT_EQ(NextState(end, event), std::nullopt)
          << static_cast<int>(end) << " on " << static_cast<int>(event);
    }
    EXPECT_EQ(NextState(end, Abort), end == Aborted ? std::nullopt : std::optional(Aborted));
  }
  for (const StreamState state :
       {Created, Connecting, WaitingForResponse, Streaming, ReconnectWait}) {
    EXPECT_EQ(NextState(state, Abort), Aborted);
  }
}

}  // namespace
