// Reconnection through the host interface: a server whose stream breaks, ends,
// stalls or is busy, one scripted answer per stream connection. Each new
// connection continues the pattern at the last whole packet the driver kept,
// so the host must see one unbroken stream: a torn packet left at a seam, a
// repeat or a gap would break the verifier.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/stream_pull.h"
#include "faults/fault_fixture.h"
#include "host_kit/stream_reader.h"
#include "support/case_name.h"

namespace {

using namespace std::chrono_literals;
using test::FaultConnection;

constexpr std::uint64_t kPacket = 188;

// One stream connection's answer, given the pattern offset it starts at.
using Answer = std::function<void(FaultConnection&, std::uint64_t offset)>;

// The offset after `bytes` of a transfer started at `offset`, where the next
// one starts: the driver drops the partial packet at a broken transfer's end.
constexpr std::uint64_t Kept(std::uint64_t offset, std::uint64_t bytes) {
  return offset + bytes / kPacket * kPacket;
}

// The pause lets the bytes reach the driver before the reset throws away
// what its kernel has not handed over yet.
Answer StreamThenReset(std::uint64_t bytes, std::chrono::milliseconds pause = 50ms) {
  return [bytes, pause](FaultConnection& c, std::uint64_t offset) {
    if (test::SendStreamHead(c) && test::SendPattern(c, offset, bytes, true)) {
      std::this_thread::sleep_for(pause);
      c.Reset();
    }
  };
}

Answer StreamThenEnd(std::uint64_t bytes) {
  return [bytes](FaultConnection& c, std::uint64_t offset) {
    if (test::SendStreamHead(c) && test::SendPattern(c, offset, bytes, true)) c.Send("0\r\n\r\n");
  };
}

// The status line at once, the first body byte only after a pause, as a
// server whose transcoder takes a while to start: slow, not stalled.
Answer SlowFirstByte(std::chrono::milliseconds pause, std::uint64_t bytes) {
  return [pause, bytes](FaultConnection& c, std::uint64_t offset) {
    if (!test::SendStreamHead(c)) return;
    std::this_thread::sleep_for(pause);
    if (test::SendPattern(c, offset, bytes, true)) c.Send("0\r\n\r\n");
  };
}

Answer StreamThenStall(std::uint64_t bytes) {
  return [bytes](FaultConnection& c, std::uint64_t offset) {
    if (test::SendStreamHead(c) && test::SendPattern(c, offset, bytes, true)) c.Hold();
  };
}

Answer Status(int status) {
  return [status](FaultConnection& c, std::uint64_t) {
    c.Respond(status, R"({"code":)" + std::to_string(status) + R"(,"errors":"busy"})");
  };
}

// Serves the REST queries and answers the stream connections in turn; the
// last answer repeats.
class ScriptedServer {
 public:
  ScriptedServer(std::vector<Answer> answers, std::vector<std::uint64_t> offsets)
      : answers_(std::move(answers)),
        offsets_(std::move(offsets)),
        server_([this](FaultConnection& c) {
          if (test::AnswerRest(c)) return;
          const std::size_t n = connections_++;
          const std::size_t i = std::min(n, answers_.size() - 1);
          answers_[i](c, offsets_[std::min(n, offsets_.size() - 1)]);
        }) {}

  std::string Url() const { return server_.Url(); }
  std::size_t connections() const { return connections_; }

 private:
  std::vector<Answer> answers_;
  std::vector<std::uint64_t> offsets_;  // pattern offset of each connection
  std::atomic<std::size_t> connections_{0};
  test::FaultServer server_;
};

constexpr char kReconnect[] =
    "reconnect:\n  maxAttempts: 3\n  intervalMs: 100\n  stallTimeoutMs: 1000\n";

struct ReconnectCase {
  const char* name;
  std::vector<Answer> answers;
  std::vector<std::uint64_t> offsets;
  std::uint64_t bytes;             // all the host receives
  std::size_t connections;         // stream requests in all
  std::vector<std::string> lines;  // log fragments, in this order
  BOOL tune = TRUE;                // what SetChannel answers
};

std::vector<ReconnectCase> Cases() {
  const std::uint64_t reset_at = 3 * kBlockSize + 100;  // a torn packet at the end
  const std::uint64_t stall_at = 2 * kBlockSize + 7;
  return {
      {"ResetThenResumed",
       {StreamThenReset(reset_at), StreamThenEnd(2 * kBlockSize), Status(404)},
       {0, Kept(0, reset_at)},
       Kept(0, reset_at) + 2 * kBlockSize,
       3,
       {"StreamLoader::Reconnect(): stream interrupted (curl failed with error_code: 6",
        "StreamLoader::Reconnect(): attempt 1 of 3", "StreamLoader::Reconnect(): resumed after",
        "StreamLoader::Reconnect(): stream interrupted (the server ended the stream) after 385024 "
        "bytes",
        "StreamLoader::OnHeaderCallback(): Invalid status code: 404"}},
      {"BusyAnswersClear",
       {Status(503), Status(503), StreamThenEnd(4 * kBlockSize), Status(404)},
       {0},
       4 * kBlockSize,
       4,
       {"StreamLoader::Reconnect(): stream interrupted (status 503) after 0 bytes; up to 3 "
        "attempts, 100 ms apart",
        "StreamLoader::Reconnect(): attempt 1 of 3",
        "StreamLoader::Reconnect(): attempt 1 of 3 failed: status 503",
        "StreamLoader::Reconnect(): resumed after"}},
      {"StallPastTheWatchdog",
       {StreamThenStall(stall_at), StreamThenEnd(kBlockSize), Status(404)},
       {0, Kept(0, stall_at)},
       Kept(0, stall_at) + kBlockSize,
       3,
       {"StreamLoader::Reconnect(): stream interrupted (curl failed with error_code: 8, msg = no "
        "data for 1000 ms)",
        "StreamLoader::Reconnect(): resumed after"}},
      {"NotFoundIsNeverRetried",
       {Status(404)},
       {0},
       0,
       1,
       {"StreamLoader::OnHeaderCallback(): Invalid status code: 404"},
       FALSE},
      // A first byte later than the stall bound is a slow start, not a stall.
      {"FirstByteLaterThanTheStallBound",
       {SlowFirstByte(2500ms, 2 * kBlockSize), Status(404)},
       {0},
       2 * kBlockSize,
       2,
       {"StreamLoader::Reconnect(): stream interrupted (the server ended the stream) after 385024 "
        "bytes",
        "StreamLoader::OnHeaderCallback(): Invalid status code: 404"}},
      // Attempts that answer and break before a whole packet are failed
      // attempts: the count runs out instead of starting again with each.
      {"AnswersThatBreakBeforeAWholePacket",
       {StreamThenEnd(100)},
       {0},
       0,
       4,
       {"StreamLoader::Reconnect(): stream interrupted (the server ended the stream) after 100 "
        "bytes",
        "StreamLoader::Reconnect(): attempt 3 of 3 failed: the server ended the stream",
        "StreamLoader::Reconnect(): gave up after 3 attempts"}},
      {"AttemptsUsedUp",
       {StreamThenReset(kBlockSize + 50), Status(503)},
       {0},
       Kept(0, kBlockSize + 50),
       4,
       {"StreamLoader::Reconnect(): attempt 3 of 3 failed: status 503",
        "StreamLoader::Reconnect(): gave up after 3 attempts"}},
  };
}

class ReconnectTest : public ::testing::TestWithParam<ReconnectCase> {};

TEST_P(ReconnectTest, TheHostGetsEveryWholePacketOnce) {
  const ReconnectCase& c = GetParam();
  ScriptedServer server(c.answers, c.offsets);
  test::DriverModule module(test::SettingsFor(server.Url(), "v2", kReconnect));
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  test::LogCapture log;
  ASSERT_EQ(driver->SetChannel(0, 0), c.tune);

  velkaro_sim::StreamVerifier verifier(test::kProgram);
  const auto pulled = test::PullStream(*driver, verifier, c.bytes + kBlockSize, 30s);
  EXPECT_TRUE(pulled.ended) << "the stream should fail for good in the end";
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_EQ(pulled.bytes, c.bytes);
  EXPECT_EQ(server.connections(), c.connections);

  // One line per attempt: the numbered failure, and an announcement only for
  // the first of a break.
  EXPECT_FALSE(log.Contains(test::InfoLine("StreamLoader::Reconnect(): attempt 2 of")))
      << log.Text();
  int from = 0;
  for (const auto& line : c.lines) {
    from = log.Find(line, from);
    EXPECT_GE(from, 0) << "missing, or out of order: " << line << "\n" << log.Text();
    if (from < 0) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Breaks, ReconnectTest, ::testing::ValuesIn(Cases()), test::CaseName());

// While the driver reconnects the host sees a stall, not a failed stream:
// GetTsStream TRUE with size 0, WaitTsStream timing out, the signal falling to
// 0; CloseTuner ends the wait between attempts at once.
TEST(ReconnectWait, LooksLikeAStallAndEndsAtCloseTuner) {
  ScriptedServer server({StreamThenReset(kBlockSize), Status(503)}, {0});
  test::DriverModule module(
      test::SettingsFor(server.Url(), "v2", "reconnect:\n  maxAttempts: 5\n  intervalMs: 60000\n"));
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  test::LogCapture log;
  ASSERT_EQ(driver->SetChannel(0, 0), TRUE);
  velkaro_sim::StreamVerifier verifier(test::kProgram);
  test::PullStream(*driver, verifier, kBlockSize, 10s);
  EXPECT_EQ(verifier.bytes(), kBlockSize);
  for (int i = 0; i < 500 && log.Find("StreamLoader::Reconnect(): stream interrupted") < 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }

  BYTE* data = nullptr;
  DWORD size = 1, remain = 1;
  EXPECT_EQ(driver->GetTsStream(&data, &size, &remain), TRUE);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(driver->WaitTsStream(100), test::kWaitTimeout);
  // The signal falls to 0 within about two windows of the rate meter.
  float level = driver->GetSignalLevel();
  for (int i = 0; i < 30 && level != 0.0f; ++i) {
    std::this_thread::sleep_for(100ms);
    level = driver->GetSignalLevel();
  }
  EXPECT_EQ(level, 0.0f);
  EXPECT_EQ(driver->IsTunerOpening(), TRUE);
  EXPECT_LT(test::Timed([&] { driver->CloseTuner(); }), 1s);
  EXPECT_EQ(server.connections(), 1u);
}

}  // namespace

namespace {

// A second host thread changes the channel and closes the tuner while the
// driver keeps reconnecting to a server that resets every stream: every call
// returns promptly and nothing of a closed stream outlives it (the sanitizer
// builds watch the rest).
TEST(ReconnectRace, ChannelChangesAndClosesRaceTheReconnects) {
  ScriptedServer server({StreamThenReset(kBlockSize / 2 + 77, 0ms)}, {0});
  test::DriverModule module(
      test::SettingsFor(server.Url(), "v2", "reconnect:\n  maxAttempts: 1000\n  intervalMs: 50\n"));
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  ASSERT_EQ(driver->SetChannel(0, 0), TRUE);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    host_kit::StreamReader stream;
    for (int i = 0; !stop; ++i) {
      const auto chunk = stream.Call(
          *driver, i % 2 == 0 ? host_kit::ReadForm::Pointer : host_kit::ReadForm::Copying);
      driver->GetSignalLevel();
      if (chunk.size == 0) std::this_thread::sleep_for(1ms);
    }
  });
  std::chrono::milliseconds longest{};
  std::size_t selections = 1;
  for (int i = 0; i < 40; ++i) {
    // Some pauses outlast the interval, so reconnects come between selections.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 + (i * 17) % 90));
    longest = std::max(longest, test::Timed([&] {
                         if (i % 3 == 2) {
                           driver->CloseTuner();
                         } else {
                           driver->SetChannel(0, 0);
                           ++selections;
                         }
                       }));
  }
  stop = true;
  reader.join();
  EXPECT_LT(longest, 1s);
  EXPECT_GT(server.connections(), selections) << "no reconnect raced a selection";
}

}  // namespace
