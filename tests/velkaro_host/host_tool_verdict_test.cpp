// The tool's verdicts on runs that go wrong: a stream the driver ended, a
// channel it refused, a reconnection slower than the time-out, a recording with
// seams, and what its lines reveal or explain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host_tool_fixture.h"
#include "support/files.h"
#include "velkaro_sim/stream_pattern.h"

namespace {

using nlohmann::json;
using test::HostTool;

std::string StreamPath(std::size_t channel_index) {
  return "/api/streams/live/" + std::to_string(velkaro_sim::DefaultChannels()[channel_index].id) +
         "/m2ts";
}

// A stream that ends while the tool still wants data is a failed stream: the
// server cut it and nothing reconnects, or the driver's attempts ran out. The
// time-out (10 s by default) is longer than the run, so only the driver's
// answer can tell.
TEST_F(HostTool, AStreamTheDriverEndedFailsWithTheEnd) {
  constexpr std::uint64_t kCut = 1'000'000;
  struct Case {
    const char* name;
    velkaro_sim::Options options;
    std::string settings;  // added to the plain settings
    std::string in_summary;
  };
  velkaro_sim::Options closed;
  closed.close_after_bytes = kCut;
  velkaro_sim::Options reset;
  reset.reset_after_bytes = kCut;
  velkaro_sim::Options given_up;
  given_up.stream_faults = {velkaro_sim::StreamFault::ResetAfter(kCut),
                            velkaro_sim::StreamFault::Busy(), velkaro_sim::StreamFault::Busy()};
  const std::string reconnect = "reconnect:\n  maxAttempts: 2\n  intervalMs: 100\n";
  const std::vector<Case> cases = {
      {"closed by the server", closed, "", "Stream: ended by the driver after "},
      {"reset by the server", reset, "", "Stream: ended by the driver after "},
      {"reconnection gave up", given_up, reconnect,
       " s: it gave up reconnecting after 2 attempts\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A server of its own for each run: the fault schedule is used up by one.
    StartServer(c.options);
    const auto text = Run(
        {"stream", InstallDriver(Settings() + c.settings), "--channel", "0/0", "--seconds", "5"});
    EXPECT_EQ(text.exit_code, 6) << text.err << text.out;
    EXPECT_NE(text.out.find(c.in_summary), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("velkaro_host: stream failed: the driver ended the stream after "),
              std::string::npos)
        << text.err;
    // What arrived before the end is still checked.
    EXPECT_NE(text.out.find("TS check: OK\n"), std::string::npos) << text.out;

    StartServer(c.options);
    const auto as_json = Run({"stream", InstallDriver(Settings() + c.settings), "--channel", "0/0",
                              "--seconds", "5", "--json"});
    EXPECT_EQ(as_json.exit_code, 6) << as_json.err;
    const json summary = Json(as_json);
    EXPECT_EQ(summary["result"], "ended by the driver");
    // The torn last packet may or may not be handed out at the end.
    EXPECT_GE(summary["bytes"], kCut / 188 * 188);
    EXPECT_LE(summary["bytes"], kCut);
    EXPECT_LT(summary["elapsed_seconds"].get<double>(), 5);
  }
}

// The reconnection takes longer than --timeout (three attempts 800 ms apart
// against a timeout of 1 s); the driver's lines say it is still trying, so
// the tool waits for it instead of calling the stream stalled.
TEST_F(HostTool, AReconnectionLongerThanTheTimeoutIsWaitedFor) {
  velkaro_sim::Options options;
  options.stream_faults = {velkaro_sim::StreamFault::ResetAfter(1'000'000),
                           velkaro_sim::StreamFault::Busy(), velkaro_sim::StreamFault::Busy()};
  StartServer(options);
  const std::string library =
      InstallDriver(Settings() + "reconnect:\n  maxAttempts: 5\n  intervalMs: 800\n");
  const auto result = Run(
      {"stream", library, "--channel", "0/1", "--bytes", "1500000", "--timeout", "1", "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err << result.out;
  const json summary = Json(result);
  EXPECT_EQ(summary["result"], "completed");
  EXPECT_EQ(summary["bytes"], 1500000);
  EXPECT_EQ(summary["reconnects"]["count"], 1);
  EXPECT_EQ(summary["reconnects"]["failed_attempts"], 2);
  EXPECT_GE(summary["reconnects"]["seconds_without_data"].get<double>(), 2.4);
}

// The driver answers SetChannel with FALSE when the server refuses the stream:
// stream says so, and zap marks that channel and goes on to the next one.
TEST_F(HostTool, ARefusedChannelIsReportedAsRefused) {
  velkaro_sim::Options options;
  options.status_by_path[StreamPath(1)] = 404;
  StartServer(options);
  const std::string library = InstallDriver();

  const auto streamed = Run({"stream", library, "--channel", "0/1", "--seconds", "5"});
  EXPECT_EQ(streamed.exit_code, 6) << streamed.err;
  EXPECT_NE(streamed.out.find("Stream: the driver refused the channel\n"), std::string::npos)
      << streamed.out;
  EXPECT_NE(streamed.err.find("velkaro_host: stream failed: the driver refused the channel"),
            std::string::npos)
      << streamed.err;

  const auto zapped = Run({"zap", library, "--channel", "0/1", "--channel", "0/2", "--json"});
  EXPECT_EQ(zapped.exit_code, 6) << zapped.err;
  const json zap = Json(zapped);
  ASSERT_EQ(zap["channels"].size(), 2u);
  EXPECT_EQ(zap["channels"][0]["result"], "refused");
  EXPECT_TRUE(zap["channels"][0]["first_data_seconds"].is_null());
  EXPECT_TRUE(zap["channels"][1]["ok"]) << zap.dump(2);
}

// The demo's own next step: a recording with a reconnection in it passes
// check, which finds the seam from the counters alone.
TEST_F(HostTool, CheckTakesTheSeamsOfARecordingForSeams) {
  velkaro_sim::Options options;
  options.reset_after_bytes = 1'000'100;
  StartServer(options);
  const std::string library =
      InstallDriver(Settings() + "reconnect:\n  maxAttempts: 5\n  intervalMs: 100\n");
  const std::string out = dir_.File("out.ts");
  const auto streamed =
      Run({"stream", library, "--channel", "0/3", "--bytes", "2500000", "-o", out});
  ASSERT_EQ(streamed.exit_code, 0) << streamed.err << streamed.out;
  EXPECT_NE(streamed.out.find("  seams       2 where a new transfer began"), std::string::npos)
      << streamed.out;

  const auto checked = Run({"check", out});
  EXPECT_EQ(checked.exit_code, 0) << checked.out;
  EXPECT_NE(checked.out.find("TS check: OK\n"), std::string::npos) << checked.out;
  EXPECT_NE(checked.out.find("  seams       2 where a new transfer began"), std::string::npos)
      << checked.out;
  const json report = Json(Run({"check", out, "--json"}));
  EXPECT_EQ(report["seams"], 2);
  EXPECT_EQ(report["continuity_errors"], 0);
  EXPECT_EQ(report["seam_jumps"], 6);
}

// A baseURL with credentials: info shows it as the driver's lines do, with
// "***@", whether the server answers or not.
TEST_F(HostTool, InfoNeverShowsThePasswordOfTheServerAddress) {
  const std::string password = "Pw-7f3kq9";
  velkaro_sim::Options options;
  options.basic_auth = {{"viewer", password}};
  StartServer(options);
  const std::string url =
      "http://viewer:" + password + "@127.0.0.1:" + std::to_string(server_->port());
  const std::string settings = dir_.File("creds.yml");
  test::WriteFile(settings, "baseURL: " + url + "\nversion: v2\nmpegTsStreamingMode: 0\n");

  const auto answered = Run({"info", settings});
  EXPECT_EQ(answered.exit_code, 0) << answered.err;
  EXPECT_NE(answered.out.find("Server http://***@127.0.0.1:"), std::string::npos) << answered.out;
  const auto answered_json = Run({"info", "--base-url", url, "--json"});
  EXPECT_EQ(answered_json.exit_code, 0) << answered_json.err;
  server_->Stop();
  const auto refused = Run({"info", settings});
  EXPECT_EQ(refused.exit_code, 8);
  EXPECT_NE(refused.err.find("the server at http://***@127.0.0.1:"), std::string::npos)
      << refused.err;
  const auto refused_json = Run({"info", settings, "--json"});
  EXPECT_EQ(refused_json.exit_code, 8);
  for (const auto* run : {&answered, &answered_json, &refused, &refused_json}) {
    EXPECT_EQ((run->out + run->err).find(password), std::string::npos) << run->out << run->err;
  }
}

// Where a failure comes with the driver's error code, the tool puts the code
// into words; the driver's lines themselves pass unchanged.
TEST_F(HostTool, AFailureWithAnErrorCodeIsExplained) {
  StartServer();
  const std::string library = InstallDriver();
  const std::string url = server_->base_url();
  server_->Stop();

  const auto listed = Run({"list", library});
  EXPECT_EQ(listed.exit_code, 4) << listed.err;
  EXPECT_NE(listed.err.find("error_code = 1, msg = "), std::string::npos) << listed.err;
  EXPECT_NE(listed.err.find("velkaro_host: OpenTuner failed"), std::string::npos) << listed.err;
  EXPECT_NE(listed.err.find("\n  (error 1: the connection to the server failed"), std::string::npos)
      << listed.err;

  const auto info = Run({"info", "--base-url", url});
  EXPECT_EQ(info.exit_code, 8);
  EXPECT_NE(info.err.find("\n  (error 1: the connection to the server failed"), std::string::npos)
      << info.err;
}

}  // namespace
