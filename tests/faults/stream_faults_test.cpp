// Faults of the live stream after a healthy channel selection, seen through
// the host interface: what WaitTsStream answers, which bytes GetTsStream
// delivers (every one checked against the pattern), that the stream's end is
// reported, and that CloseTuner returns at once whatever the server does.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "e2e/stream_pull.h"
#include "faults/fault_fixture.h"
#include "support/case_name.h"

namespace {

using namespace std::chrono_literals;
using test::ErrorLine;
using test::FaultConnection;

// Set by the host side once it has pulled what a case asks for, so that a
// server fault can be timed after delivery began.
class HostSignal {
 public:
  void Raise() {
    {
      std::lock_guard lock(mutex_);
      raised_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool raised_ = false;
};

using StreamFault = std::function<void(FaultConnection&, HostSignal&)>;

struct StreamCase {
  const char* name;
  StreamFault fault;  // answers the stream request
  DWORD wait_result;  // of WaitTsStream(WaitMsFor(wait_result))
  std::uint64_t min_bytes;
  std::uint64_t max_bytes;
  bool ends;  // GetTsStream finally answers FALSE
  // ERROR lines, each by its start, in order.
  std::vector<std::string> errors;
  std::optional<std::uint64_t> raise_after;  // bytes pulled before HostSignal
  const char* line = nullptr;                // an INFO or ERROR fragment that must appear
};

// A case that expects the wait to run out waits briefly; one that expects an
// answer (data or the stream's end) may wait longer, since the answer ends the
// wait at once: a loaded machine that needs more than half a second for fifty
// redirects must not turn that answer into a time-out.
constexpr DWORD WaitMsFor(DWORD wait_result) {
  return wait_result == test::kWaitTimeout ? 500 : 4000;
}

void NeverAnswers(FaultConnection& c, HostSignal&) { c.Hold(); }

void HeadersThenStall(FaultConnection& c, HostSignal&) {
  if (test::SendStreamHead(c)) c.Hold();
}

void DataThenStall(FaultConnection& c, HostSignal&) {
  if (test::SendStreamHead(c) && test::SendPattern(c, 0, 4 * kBlockSize, true)) c.Hold();
}

void ResetMidStream(FaultConnection& c, HostSignal& pulled) {
  if (!test::SendStreamHead(c) || !test::SendPattern(c, 0, 16 * kBlockSize, true)) return;
  pulled.Wait();
  c.Reset();
}

void CleanEnd(FaultConnection& c, HostSignal&) {
  if (test::SendStreamHead(c) && test::SendPattern(c, 0, 5 * kBlockSize + 1234, true)) {
    c.Send("0\r\n\r\n");
  }
}

// Held open until the host has read a little: a transfer that already failed
// when the host first waits is reported as abandoned, not as ready.
void ClosedBeforeItsLength(FaultConnection& c, HostSignal& pulled) {
  if (test::SendStreamHead(c, 200, std::to_string(8 * kBlockSize)) &&
      test::SendPattern(c, 0, 5 * kBlockSize + 1234, false)) {
    pulled.Wait();
  }
}

void EmptyBody(FaultConnection& c, HostSignal&) { test::SendStreamHead(c, 200, "0"); }

void Redirected(FaultConnection& c, HostSignal&) {
  if (c.path() == test::kStreamPath) {
    c.Respond(302, "", "Location: /moved/stream.m2ts\r\n");
  } else if (test::SendStreamHead(c) && test::SendPattern(c, 0, 4 * kBlockSize, true)) {
    c.Send("0\r\n\r\n");
  }
}

// The server's JSON error body after a redirect is no transport stream: none
// of it may reach the host.
void RedirectedToAnError(FaultConnection& c, HostSignal&) {
  if (c.path() == test::kStreamPath) {
    c.Respond(302, "", "Location: /moved/stream.m2ts\r\n");
  } else {
    c.Respond(500, R"({"code":500,"errors":"tuner is busy"})");
  }
}

void RedirectLoop(FaultConnection& c, HostSignal&) {
  c.Respond(302, "", "Location: " + c.target() + "\r\n");
}

void Status500WithTenMegabytes(FaultConnection& c, HostSignal&) {
  c.Respond(500, std::string(10'000'000, 'e'));
}

const std::string kCompleted = "curl_easy_perform returned, pulling completed";

std::vector<StreamCase> StreamCases() {
  return {
      {"NeverAnswers",
       NeverAnswers,
       test::kWaitTimeout,
       0,
       0,
       false,
       {"BonDriver::WaitTsStream(): WaitForResponse() waiting timeout for 500 ms"},
       {},
       "StreamLoader::Open(): curl socket has been force closed by Abort()"},
      {"HeadersThenStall",
       HeadersThenStall,
       test::kWaitTimeout,
       0,
       0,
       false,
       {"BonDriver::WaitTsStream(): WaitForData() waiting timeout for 500 ms"},
       {},
       nullptr},
      // Once its oldest byte has waited the delivery bound, a stalled stream's
      // reserve is delivered too.
      {"DataThenStall",
       DataThenStall,
       test::kWaitObject0,
       4 * kBlockSize,
       4 * kBlockSize,
       false,
       {},
       {},
       nullptr},
      // What reached the driver before the reset is delivered; the rest the
      // server's kernel dropped with the reset.
      {"ResetMidStream",
       ResetMidStream,
       test::kWaitObject0,
       6 * kBlockSize,
       16 * kBlockSize,
       true,
       {"StreamLoader::Open(): curl failed with error_code: 6, msg = Recv failure"},
       6 * kBlockSize,
       nullptr},
      {"CleanEndAfterNBytes",
       CleanEnd,
       test::kWaitObject0,
       5 * kBlockSize + 1234,
       5 * kBlockSize + 1234,
       true,
       {},
       {},
       kCompleted.c_str()},
      {"ClosedBeforeItsLength",
       ClosedBeforeItsLength,
       test::kWaitObject0,
       5 * kBlockSize + 1234,
       5 * kBlockSize + 1234,
       true,
       {"StreamLoader::Open(): curl failed with error_code: 4, msg = transfer closed with"},
       3 * kBlockSize,
       nullptr},
      {"EmptyBody", EmptyBody, test::kWaitObject0, 0, 0, true, {}, {}, kCompleted.c_str()},
      {"RedirectFollowed",
       Redirected,
       test::kWaitObject0,
       4 * kBlockSize,
       4 * kBlockSize,
       true,
       {},
       {},
       kCompleted.c_str()},
      {"RedirectedToAnError",
       RedirectedToAnError,
       test::kWaitAbandoned,
       0,
       0,
       true,
       {"StreamLoader::OnHeaderCallback(): Invalid status code: 500",
        "StreamLoader::Open(): Invalid status code: 500, body = "},
       {},
       nullptr},
      {"RedirectLoop",
       RedirectLoop,
       test::kWaitAbandoned,
       0,
       0,
       true,
       {"StreamLoader::Open(): curl failed with error_code: 4, msg = Maximum (50) redirects "
        "followed"},
       {},
       nullptr},
      {"Status500WithTenMegabytes",
       Status500WithTenMegabytes,
       test::kWaitAbandoned,
       0,
       0,
       true,
       {"StreamLoader::OnHeaderCallback(): Invalid status code: 500",
        "StreamLoader::Open(): Invalid status code: 500, body = "},
       {},
       nullptr},
  };
}

class StreamFaultTest : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamFaultTest, HostSeesTheFaultAndGetsEveryDeliveredByteRight) {
  const StreamCase& c = GetParam();
  HostSignal pulled;
  test::FaultServer server([&c, &pulled](FaultConnection& connection) {
    if (!test::AnswerRest(connection)) c.fault(connection, pulled);
  });
  test::DriverModule module(test::SettingsFor(server.Url()));
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  ASSERT_EQ(driver->OpenTuner(), TRUE);

  test::LogCapture log;
  // A stream that fails before its first answer is refused by SetChannel;
  // the calls after it then answer as for no stream.
  const BOOL refused = c.wait_result == test::kWaitAbandoned;
  ASSERT_EQ(driver->SetChannel(0, 0), refused ? FALSE : TRUE);
  DWORD waited = 0;
  const auto wait_took =
      test::Timed([&] { waited = driver->WaitTsStream(WaitMsFor(c.wait_result)); });
  EXPECT_EQ(waited, c.wait_result);
  EXPECT_LT(wait_took, 5s);  // bounded by the time-out, not by the server

  velkaro_sim::StreamVerifier verifier(test::kProgram);
  test::PullResult pulled_total;
  if (c.raise_after) {
    pulled_total = test::PullStream(*driver, verifier, *c.raise_after, 20s);
    pulled.Raise();
  }
  // A stream that does not end is pulled for a moment to show nothing more comes.
  const auto rest = test::PullStream(*driver, verifier, 64 * kBlockSize, c.ends ? 20s : 1500ms);
  pulled_total.bytes += rest.bytes;
  EXPECT_EQ(rest.ended, c.ends);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_GE(pulled_total.bytes, c.min_bytes);
  EXPECT_LE(pulled_total.bytes, c.max_bytes);
  EXPECT_EQ(driver->IsTunerOpening(), c.ends ? FALSE : TRUE);

  const auto close_took = test::Timed([&] { driver->CloseTuner(); });
  EXPECT_LT(close_took, 1s);
  EXPECT_EQ(driver->GetReadyCount(), 0u);
  BYTE* data = nullptr;
  DWORD size = 0, remain = 0;
  EXPECT_EQ(driver->GetTsStream(&data, &size, &remain), FALSE);
  pulled.Raise();  // a server still waiting for the host lets go

  const auto errors = test::ErrorLines(log);
  ASSERT_EQ(errors.size(), c.errors.size()) << log.Text();
  for (std::size_t i = 0; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i].rfind(ErrorLine(c.errors[i]), 0), 0u) << errors[i];
  }
  if (c.line != nullptr) {
    EXPECT_TRUE(log.Contains(c.line)) << log.Text();
  }
  for (const auto& line : log.Lines()) EXPECT_LT(line.size(), 512u);
}

INSTANTIATE_TEST_SUITE_P(Matrix, StreamFaultTest, ::testing::ValuesIn(StreamCases()),
                         test::CaseName());

}  // namespace
