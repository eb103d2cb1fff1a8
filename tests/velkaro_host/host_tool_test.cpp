// velkaro_host run as a process, the way people and scripts use it, against the
// built driver and the simulator on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "host_tool_fixture.h"
#include "support/files.h"
#include "ts_fixture.h"
#include "velkaro_sim/seamed_stream_verifier.h"
#include "velkaro_sim/stream_pattern.h"

namespace {

using nlohmann::json;
using test::HostTool;

// Checks both output forms of the list command against the simulator's own channel table, which is
// flat, while the tool numbers channels within each space.
TEST_F(HostTool, ListsEverySpaceAndChannelInTheServersOrder) {
  StartServer();
  const std::string library = InstallDriver();
  const auto channels = velkaro_sim::DefaultChannels();

  const auto as_json = Run({"list", library, "--json"});
  ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
  const json list = Json(as_json);
  EXPECT_EQ(list["tuner"], "BonDriver_Velkaro");
  std::vector<std::string> space_names;
  std::vector<std::string> names;
  for (const auto& space : list["spaces"]) {
    // The size is read before the push, so it equals the position of the current space: 0 for the
    // first, 1 for the second.
    EXPECT_EQ(space["index"], space_names.size());
    space_names.push_back(space["name"]);
    for (std::size_t c = 0; c < space["channels"].size(); ++c) {
      EXPECT_EQ(space["channels"][c]["index"], c);
      names.push_back(space["channels"][c]["name"]);
    }
  }
  EXPECT_EQ(space_names, (std::vector<std::string>{"GR", "BS", "CS", "SKY"}));
  // Enumeration keeps the server's order, so the names must come back byte for
  // byte through the UTF-16 round trip.
  std::vector<std::string> expected;
  for (const auto& channel : channels) expected.push_back(channel.name);
  EXPECT_EQ(names, expected);

  const auto as_text = Run({"list", library});
  ASSERT_EQ(as_text.exit_code, 0) << as_text.err;
  EXPECT_NE(as_text.out.find("Tuner: BonDriver_Velkaro, 4 tuning spaces, " +
                             std::to_string(channels.size()) + " channels\n"),
            std::string::npos)
      << as_text.out;
  // Space 0 takes entries 0 to 9 of the flat table, so entry 10 is channel 1/0. With 7 channels in
  // BS, the next space starts at entry 17, which the zap test uses as 2/0.
  EXPECT_NE(as_text.out.find("Space 1: BS (7 channels)\n  1/0    " + channels[10].name + "\n"),
            std::string::npos)
      << as_text.out;
}

// The file holds exactly the bytes asked for, and they are the server's bytes in
// order: the tool must neither drop nor repeat a block.
TEST_F(HostTool, StreamsAByteCountIntoAFileThatPassesTheCheck) {
  StartServer();
  const std::string library = InstallDriver();
  const auto channel = velkaro_sim::DefaultChannels()[3];
  const std::string out = dir_.File("out.ts");

  // Space 0 comes first in the flat table, so 0/3 is also entry 3 there. The count is deliberately
  // not a multiple of 188: 10,638 whole packets make 1,999,944 bytes, and the last 56 bytes are
  // the start of another packet. The check still passes, since an unfinished last packet is no
  // fault.
  const auto result =
      Run({"stream", library, "--channel", "0/3", "--bytes", "2000000", "-o", out, "--json"});
  ASSERT_EQ(result.exit_code, 0) << result.err << result.out;
  const json summary = Json(result);
  EXPECT_EQ(summary["result"], "completed");
  EXPECT_EQ(summary["bytes"], 2000000);
  EXPECT_EQ(summary["channel"]["name"], channel.name);
  EXPECT_TRUE(summary["ts_check"]["ok"]) << summary.dump(2);
  EXPECT_GT(summary["ts_check"]["pat_sections"], 0);
  // A program number has 16 bits in the transport stream, so the channel's service id is cut to
  // its low 16 bits before comparing.
  EXPECT_EQ(summary["ts_check"]["programs"][0]["program_number"], channel.service_id & 0xffff);
  EXPECT_LE(summary["first_data_seconds"].get<double>(), summary["elapsed_seconds"].get<double>());

  const std::string data = test::ReadFile(out);
  ASSERT_EQ(data.size(), 2000000u);
  // The simulator's verifier judges the file separately from the tool's own ts_check, so a mistake
  // in the tool's checker cannot hide a dropped or repeated block.
  velkaro_sim::StreamVerifier verifier(static_cast<std::uint16_t>(channel.service_id & 0xffff));
  verifier.Feed(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  EXPECT_TRUE(verifier.ok()) << verifier.error();
}

// Covers choosing a channel by name, a limit in seconds instead of bytes, and the text summary.
TEST_F(HostTool, StreamsByNameForSomeSecondsAndPrintsTheSummary) {
  StartServer();
  const std::string library = InstallDriver();
  // Half-width letters find the full-width name.
  const auto result = Run({"stream", library, "--name", "bs朝日", "--seconds", "1"});
  ASSERT_EQ(result.exit_code, 0) << result.err << result.out;
  // The search text also differs in letter case and leaves off the last character of the name, so
  // this match shows that part of a name is enough when it fits one channel.
  EXPECT_NE(result.out.find("Stream: completed\n  channel     1/3 ＢＳ朝日１ (space BS)\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("TS check: OK\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("PMT         program 151 on PID 0x1000: seen"), std::string::npos)
      << result.out;
  // Off a terminal there is no status line.
  EXPECT_EQ(result.err.find('\r'), std::string::npos);
}

TEST_F(HostTool, AStreamWithContinuityFaultsFailsTheCheck) {
  const auto fixture = fixture::MakeContinuityFixture();
  const std::string ts_file = dir_.File("faulty.ts");
  test::WriteFile(ts_file, std::string(fixture.bytes.begin(), fixture.bytes.end()));

  const auto checked = Run({"check", ts_file, "--json"});
  EXPECT_EQ(checked.exit_code, 7) << checked.err;
  const json report = Json(checked);
  EXPECT_EQ(report["continuity_errors"], 3);
  EXPECT_EQ(report["first_continuity_errors"][1],
            (json{{"packet", 22}, {"pid", 0x100}, {"expected", 11}, {"got", 8}}));

  velkaro_sim::Options options;
  options.ts_file = ts_file;
  StartServer(options);
  const auto streamed =
      Run({"stream", InstallDriver(), "--channel", "0/0", "--bytes", "1M", "--json"});
  EXPECT_EQ(streamed.exit_code, 7) << streamed.err;
  EXPECT_EQ(Json(streamed)["bytes"], 1000000);
  // The file is served in a loop, each round bringing its own faults.
  EXPECT_GE(Json(streamed)["ts_check"]["continuity_errors"].get<int>(), 3);
}

TEST_F(HostTool, ZapsThroughChannelsAndTimesEach) {
  velkaro_sim::Options options;
  const auto channels = velkaro_sim::DefaultChannels();
  // The third stream answers and then sends nothing.
  options.stream_faults = {velkaro_sim::StreamFault::None(), velkaro_sim::StreamFault::None(),
                           velkaro_sim::StreamFault::StallAfter(0)};
  StartServer(options);
  const std::string library = InstallDriver();

  const auto result = Run({"zap", library, "--channel", "0/0", "--channel", "1/0", "--channel",
                           "2/0", "--ready-bytes", "800000", "--timeout", "2", "--json"});
  EXPECT_EQ(result.exit_code, 6) << result.err;
  const json zap = Json(result);
  EXPECT_EQ(zap["ready_bytes"], 800000);
  ASSERT_EQ(zap["channels"].size(), 3u);
  for (int i : {0, 1}) {
    const auto& row = zap["channels"][i];
    EXPECT_TRUE(row["ok"]) << row.dump();
    EXPECT_GE(row["bytes"], 800000);
    EXPECT_LE(row["first_data_seconds"].get<double>(), row["ready_seconds"].get<double>());
  }
  EXPECT_EQ(zap["channels"][2]["name"], channels[17].name);
  EXPECT_FALSE(zap["channels"][2]["ok"]);
  EXPECT_EQ(zap["channels"][2]["result"], "no data arrived");
  EXPECT_TRUE(zap["channels"][2]["ready_seconds"].is_null());
}

// The info command gets its settings in two ways here: from the settings file, and from options on
// the command line. No driver library is passed to it, so InstallDriver is called for the file it
// writes.
TEST_F(HostTool, InfoShowsTheServersLiveModes) {
  StartServer();
  InstallDriver();
  const auto text = Run({"info", dir_.File("BonDriver_Velkaro.yml")});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("live streaming     enabled (enableLiveStreaming: true)"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("API generation     settings ask for v2: reachable"), std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(" * streamConfig.live.ts.m2ts\n      0  1080p   <- the settings' mode\n"),
            std::string::npos)
      << text.out;

  // Version v1 uses another mode list than v2 does. Mode 2 is the index into that list, which is
  // why modes[2] is looked at below.
  const auto v1 =
      Run({"info", "--base-url", server_->base_url(), "--version", "v1", "--mode", "2", "--json"});
  ASSERT_EQ(v1.exit_code, 0) << v1.err;
  const json info = Json(v1);
  EXPECT_EQ(info["live_streaming"], true);
  // The expectations inside the loop run only for a list marked as used. Without this flag the
  // test would pass even if no list carried the mark.
  bool found = false;
  for (const auto& list : info["mode_lists"]) {
    if (list["used_by_stream_path"]) {
      EXPECT_EQ(list["source"], "mpegTsStreaming");
      EXPECT_EQ(list["modes"][2], "480p");
      found = true;
    }
  }
  EXPECT_TRUE(found) << info.dump(2);
}

// Two answers that differ in the exit code: a server that replies with a sparse configuration is
// reported with 0, and one that does not reply gives 8.
TEST_F(HostTool, InfoSaysSoWhenTheServerListsNoModesOrIsGone) {
  velkaro_sim::Options options;
  options.body_by_path["/api/config"] =
      R"({"enableLiveStreaming": false, "broadcast": {"GR": true}})";
  StartServer(options);
  const auto bare = Run({"info", "--base-url", server_->base_url()});
  // Disabled live streaming is a finding for info and no failure, whereas the list command in
  // ExitCodesNameEachFailure ends with 4 on such a server.
  EXPECT_EQ(bare.exit_code, 0) << bare.err;
  EXPECT_NE(bare.out.find("DISABLED (enableLiveStreaming: false)"), std::string::npos) << bare.out;
  EXPECT_NE(bare.out.find("Live stream modes: the server's configuration lists none"),
            std::string::npos)
      << bare.out;

  // Copied before Stop so that the second run does not depend on what base_url() returns for a
  // stopped server.
  const std::string url = server_->base_url();
  server_->Stop();
  const auto gone = Run({"info", "--base-url", url});
  EXPECT_EQ(gone.exit_code, 8);
  EXPECT_NE(gone.err.find("is not usable: /api/config no answer"), std::string::npos) << gone.err;
}

TEST_F(HostTool, ExitCodesNameEachFailure) {
  velkaro_sim::Options options;
  options.enable_live_streaming = false;
  velkaro_sim::Server disabled(options);
  ASSERT_TRUE(disabled.Start());
  StartServer();
  const std::string library = InstallDriver();

  test::TempDir other;
  const std::string unconfigured = other.File("BonDriver_Velkaro.so");
  std::filesystem::copy_file(VELKARO_DRIVER_PATH, unconfigured);
  const std::string refusing = other.File("BonDriver_Refusing.so");
  std::filesystem::copy_file(VELKARO_DRIVER_PATH, refusing);
  test::WriteFile(other.File("BonDriver_Refusing.yml"),
                  "baseURL: " + disabled.base_url() + "\nversion: v2\nmpegTsStreamingMode: 0\n");
  const std::string not_elf = other.File("text.so");
  test::WriteFile(not_elf, "not a shared object\n");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string in_err;
  };
  const std::vector<Case> cases = {
      // With the driver loadable, a usage error still comes first.
      {"unknown option", {"list", library, "--colour"}, 1, "unknown option --colour"},
      {"library missing", {"list", other.File("nothing.so")}, 2, "cannot load"},
      {"not a shared object", {"list", not_elf}, 2, "cannot load"},
      {"no export", {"list", FIXTURE_NO_EXPORT_PATH}, 3, "has no CreateBonDriver export"},
      {"not IBonDriver2", {"list", FIXTURE_PLAIN_DRIVER_PATH}, 3, "is not an IBonDriver2"},
      // The driver's own lines stay visible, so people see why.
      // The driver's reason, also repeated in the tool's own words.
      {"no settings",
       {"list", unconfigured},
       8,
       "velkaro_host: the driver refused to start (CreateBonDriver returned no driver object), "
       "most "
       "often over its settings file: the driver says \"Load yaml file failed, "},
      {"OpenTuner",
       {"list", refusing},
       4,
       "config->enable_live_streaming is false, OpenTuner() failed"},
      {"space out of range",
       {"stream", library, "--channel", "9/0"},
       5,
       "no channel 9/0: spaces are 0-3"},
      {"channel out of range",
       {"stream", library, "--channel", "2/5"},
       5,
       "space 2 has channels 0-1"},
      {"name unknown", {"stream", library, "--name", "nowhere"}, 5, "no channel named \"nowhere\""},
      {"name ambiguous", {"stream", library, "--name", "NHK"}, 5, "\"NHK\" matches 6 channels:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
    EXPECT_NE(result.err.find(c.in_err), std::string::npos) << result.err;
  }
}

TEST_F(HostTool, AStreamThatFailsOrStallsExitsWithStreamFailed) {
  velkaro_sim::Options options;
  // One stream that never sends a byte, then one that stops after a megabyte.
  options.stream_faults = {velkaro_sim::StreamFault::StallAfter(0),
                           velkaro_sim::StreamFault::StallAfter(1'000'000)};
  StartServer(options);
  const std::string library = InstallDriver();

  const auto silent = Run({"stream", library, "--channel", "0/0", "--timeout", "1"});
  EXPECT_EQ(silent.exit_code, 6);
  EXPECT_NE(silent.err.find("stream failed: no data arrived"), std::string::npos) << silent.err;

  // Longer than the driver's own wait inside one read, so the tool sees reads
  // that return empty rather than one that blocks.
  const auto stalled = Run({"stream", library, "--channel", "0/2", "--timeout", "3", "--json"});
  EXPECT_EQ(stalled.exit_code, 6);
  const json summary = Json(stalled);
  EXPECT_EQ(summary["result"], "data stopped arriving");
  EXPECT_GT(summary["bytes"], 0);
  EXPECT_EQ(summary["bytes"].get<std::uint64_t>() % 188, 0u);
}

// A driver that never returns from a read cannot be interrupted; the tool still
// reports what it received and exits instead of hanging with it.
TEST_F(HostTool, ADriverThatBlocksInAReadStillGetsASummary) {
  // Needs no simulator, because the fixture driver makes its own data. The limit of 30 seconds is
  // far above the time-out of 1, so an elapsed time below 30 shows that the time-out ended the
  // run.
  const auto result = Run({"stream", FIXTURE_HANGING_DRIVER_PATH, "--name", "Forever", "--timeout",
                           "1", "--seconds", "30", "--json"});
  EXPECT_EQ(result.exit_code, 6) << result.err;
  const json summary = Json(result);
  EXPECT_EQ(summary["result"], "the driver blocked in a call past the time-out");
  // Ten packets of 188 bytes, all on PID 0x1FFF, which MPEG-TS reserves for null packets. They
  // arrived before the blocked read and must not be lost with it.
  EXPECT_EQ(summary["bytes"], 1880);
  EXPECT_EQ(summary["ts_check"]["packets_by_pid"]["0x1FFF"], 10);
  EXPECT_LT(summary["elapsed_seconds"].get<double>(), 30);
  // Written to standard error just before the process ends from the watchdog.
  EXPECT_NE(result.err.find("velkaro_host: stream failed: the driver blocked"), std::string::npos)
      << result.err;
}

// Every stream connection is reset once the driver has 1,000,100 bytes of it:
// 128 bytes past the last whole packet, which the driver drops.
constexpr std::uint64_t kResetAfter = 1'000'100;
// Integer division drops the torn rest: 5,319 packets, or 999,972 bytes, are kept from each reset
// connection.
constexpr std::uint64_t kKeptPackets = kResetAfter / 188;

// With reconnection on, the summary counts the break and its gap, the check
// sees whole packets across the seam and takes the counter jumps there for
// what they are, and the driver's lines pass to standard error unchanged.
TEST_F(HostTool, AReconnectedStreamIsCountedAndPassesTheCheckAcrossTheSeam) {
  velkaro_sim::Options options;
  options.reset_after_bytes = kResetAfter;
  StartServer(options);
  const std::string library =
      InstallDriver(Settings() + "reconnect:\n  maxAttempts: 5\n  intervalMs: 300\n");
  const std::string out = dir_.File("out.ts");
  // Short of a second reset.
  const std::vector<std::string> args = {"stream", library,   "--channel",
                                         "0/3",    "--bytes", "1500000"};

  auto with_json = args;
  with_json.insert(with_json.end(), {"-o", out, "--json"});
  const auto result = Run(with_json);
  ASSERT_EQ(result.exit_code, 0) << result.err << result.out;
  const json summary = Json(result);
  EXPECT_EQ(summary["reconnects"]["count"], 1) << summary.dump(2);
  EXPECT_EQ(summary["reconnects"]["breaks"], 1);
  // The driver waits intervalMs before its first attempt, so the gap cannot be shorter than 300
  // ms.
  EXPECT_GE(summary["reconnects"]["seconds_without_data"].get<double>(), 0.3);
  const json& check = summary["ts_check"];
  EXPECT_TRUE(check["ok"]) << check.dump(2);
  EXPECT_EQ(check["sync_losses"], 0);
  EXPECT_EQ(check["skipped_bytes"], 0);
  EXPECT_EQ(check["continuity_errors"], 0);
  EXPECT_EQ(check["seams"], 1);
  // PAT, PMT and video restart at 0 there; none of them happens to continue at this offset.
  EXPECT_EQ(check["seam_jumps"], 3);
  // Packet indexes start at 0: the first connection fills 0 to 5,318, and packet 5,319 is the
  // first one of the second connection.
  EXPECT_EQ(check["first_seam_jumps"][0]["packet"], kKeptPackets);

  // The file holds the first connection's whole packets, then the second's from its start.
  const auto channel = velkaro_sim::DefaultChannels()[3];
  const std::string data = test::ReadFile(out);
  velkaro_sim::SeamedStreamVerifier verifier(
      static_cast<std::uint16_t>(channel.service_id & 0xffff));
  verifier.Feed(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_EQ(verifier.seams(), 1u);
  EXPECT_EQ(verifier.connection_packets()[0], kKeptPackets);

  // In their order, the last written while the library unloads after the summary.
  std::size_t at = 0;
  for (const char* line :
       {"Reconnect(): stream interrupted (", "Reconnect(): attempt 1 of 5\n",
        "Reconnect(): resumed after ", "Abort(): Aborting\n", "DLL_PROCESS_DETACH\n"}) {
    // Each search starts where the previous line was found, which makes this a check of order and
    // not just of presence. The ASSERT must stop the test on a miss, as npos is no usable start
    // for the next search.
    at = result.err.find(line, at);
    ASSERT_NE(at, std::string::npos) << line << " in order in:\n" << result.err;
  }

  // The reset applies to each connection, so this second process meets the same break and its text
  // summary can be held against the same numbers.
  const auto text = Run(args);
  EXPECT_EQ(text.exit_code, 0) << text.err;
  for (const char* line : {"  reconnects  1 (", " s without data)\nTS check: OK\n",
                           "  seams       1 where a new transfer began: 3 counter jumps there"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << " in:\n" << text.out;
  }
}

// The driver's attempts used up: the summary says so, and the stream fails.
TEST_F(HostTool, AReconnectionThatGivesUpIsReported) {
  velkaro_sim::Options options;
  // One fault for each connection in turn: the first is reset, and the two attempts allowed by
  // maxAttempts both find the server busy.
  options.stream_faults = {velkaro_sim::StreamFault::ResetAfter(kResetAfter),
                           velkaro_sim::StreamFault::Busy(), velkaro_sim::StreamFault::Busy()};
  StartServer(options);
  const std::string library =
      InstallDriver(Settings() + "reconnect:\n  maxAttempts: 2\n  intervalMs: 100\n");
  // No byte or time limit is given, so the run ends by the failure alone.
  const auto result = Run({"stream", library, "--channel", "0/0", "--timeout", "2"});
  EXPECT_EQ(result.exit_code, 6) << result.err;
  EXPECT_NE(result.out.find("  reconnects  0: the driver gave up after 2 attempts\n"),
            std::string::npos)
      << result.out;
  // The check judges the bytes that did arrive. It can pass although the stream itself failed with
  // code 6.
  EXPECT_NE(result.out.find("TS check: OK\n"), std::string::npos) << result.out;
}

}  // namespace
