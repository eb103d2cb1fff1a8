// Selection and stream delivery through the host interface.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bon_driver/tune_answer_bound.h"
#include "e2e/sim_fixture.h"
#include "e2e/stream_pull.h"
#include "stream_loader/block_size.h"
#include "stream_loader/delivery_rule.h"
#include "support/log_capture.h"
#include "support/timed.h"

using bon_driver::kTuneAnswerBound;
using stream_loader::kDeliveryBound;

namespace {

using namespace std::chrono_literals;
using test::ErrorLine;
using test::InfoLine;
using test::ReadForm;

// The usual Win32 wait results. The tests use them to tell a stream that is missing or has failed,
// 0x80, from a wait that merely ran out, 0x102.
constexpr DWORD kWaitObject0 = 0;
constexpr DWORD kWaitAbandoned = 0x80;
constexpr DWORD kWaitTimeout = 0x102;

// Two GR channels and one BS channel make up the spaces the tests select from: space 0 holds
// channels 0 and 1, space 1 holds only channel 0.
const velkaro_sim::SimChannel kNhk = test::SimChannelOf(3273601024, "GR", "ＮＨＫ総合");
const velkaro_sim::SimChannel kEtv = test::SimChannelOf(3273601032, "GR", "Ｅテレ");
const velkaro_sim::SimChannel kBs = test::SimChannelOf(400101, "BS", "ＢＳ１");

// The one-byte SetChannel is hidden by IBonDriver2's overload; hosts call it
// through the first interface.
IBonDriver& AsV1(IBonDriver2& driver) { return driver; }

// SimChannelOf has already reduced the id to 16 bits, so the mask changes nothing for these
// channels: kBs has 400101 % 65536 = 6885.
std::uint16_t ProgramOf(const velkaro_sim::SimChannel& channel) {
  return static_cast<std::uint16_t>(channel.service_id & 0xffff);
}

class StreamingTest : public test::DriverAgainstSim {
 protected:
  // The channel list in options is overwritten, so a test that sets status_by_path must use the
  // ids above. The driver is created while the simulator runs; no channel is selected yet.
  void Start(velkaro_sim::Options options = {}, const std::string& version = "v2") {
    options.channels = {kNhk, kEtv, kBs};
    StartSim(std::move(options));
    LoadDriver(version);
    driver_ = Create();
    ASSERT_TRUE(driver_);
  }
  // Filters on the path but returns the target, which keeps the query; requests outside the stream
  // paths are left out.
  std::vector<std::string> StreamTargets() const {
    std::vector<std::string> targets;
    for (const auto& request : sim_->Requests()) {
      if (request.path.rfind("/api/streams/", 0) == 0) targets.push_back(request.target);
    }
    return targets;
  }

  test::DriverPtr driver_;
};

velkaro_sim::Options Unlimited() {
  velkaro_sim::Options options;
  options.rate_bytes_per_second = 0;
  return options;
}

// Before any selection a wait must end as abandoned instead of using up its 1000 ms, and both read
// forms answer FALSE.
TEST_F(StreamingTest, NoStreamAnswersAtOnce) {
  Start();
  BYTE* data = nullptr;
  std::vector<BYTE> copy(kBlockSize);
  DWORD size = 0, remain = 0;
  EXPECT_EQ(driver_->WaitTsStream(1000), kWaitAbandoned);
  EXPECT_EQ(driver_->GetReadyCount(), 0u);
  EXPECT_EQ(driver_->GetTsStream(&data, &size, &remain), FALSE);
  EXPECT_EQ(driver_->GetTsStream(copy.data(), &size, &remain), FALSE);
  EXPECT_EQ(driver_->GetSignalLevel(), 0.0f);
  EXPECT_EQ(driver_->IsTunerOpening(), FALSE);
}

class StreamFormTest : public StreamingTest, public ::testing::WithParamInterface<ReadForm> {};

TEST_P(StreamFormTest, DeliversEveryByteOnceAndInOrder) {
  Start(Unlimited());
  ASSERT_EQ(driver_->SetChannel(0, 1), TRUE);
  EXPECT_EQ(driver_->IsTunerOpening(), TRUE);
  EXPECT_EQ(driver_->WaitTsStream(5000), kWaitObject0);
  // A new channel's first packets are deliverable as soon as they are queued.
  EXPECT_GE(driver_->GetReadyCount(), 188u);

  velkaro_sim::StreamVerifier verifier(ProgramOf(kEtv));
  const auto pulled = test::PullStream(*driver_, verifier, 40 * kBlockSize, 30s, GetParam());
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_GE(pulled.bytes, 40 * kBlockSize);
  EXPECT_FALSE(pulled.ended);
  EXPECT_EQ(StreamTargets(), std::vector<std::string>{"/api/streams/live/3273601032/m2ts?mode=2"});
}

INSTANTIATE_TEST_SUITE_P(Forms, StreamFormTest,
                         ::testing::Values(ReadForm::Pointer, ReadForm::Copying),
                         [](const auto& info) {
                           return std::string(info.param == ReadForm::Pointer ? "Pointer"
                                                                              : "Copying");
                         });

TEST_F(StreamingTest, FirstGenerationPathAndWholeBlocks) {
  Start(Unlimited(), "v1");
  ASSERT_EQ(driver_->SetChannel(1, 0), TRUE);
  ASSERT_EQ(driver_->WaitTsStream(5000), kWaitObject0);
  velkaro_sim::StreamVerifier verifier(ProgramOf(kBs));
  int blocks = 0;
  int deliveries = 0;
  bool expect_data = false;
  for (int call = 0; call < 2000 && blocks < 5; ++call) {
    BYTE* data = nullptr;
    DWORD size = 0, remain = 0;
    ASSERT_EQ(driver_->GetTsStream(&data, &size, &remain), TRUE);
    // A remaining count above 0 promises data to the very next call.
    if (expect_data) {
      EXPECT_GT(size, 0u);
    }
    expect_data = remain > 0;
    if (size == 0) {
      std::this_thread::sleep_for(1ms);
      continue;
    }
    // The channel's first packets come at once, whole packets; from then on,
    // while the stream runs, whole blocks of 1024 packets.
    ++deliveries;
    if (deliveries == 1) {
      EXPECT_EQ(size % 188, 0u);
    } else {
      EXPECT_EQ(size, kBlockSize);
    }
    verifier.Feed(data, size);
    if (size == kBlockSize) ++blocks;
  }
  EXPECT_EQ(blocks, 5);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_EQ(StreamTargets(), std::vector<std::string>{"/api/streams/live/400101/mpegts?mode=2"});
}

// Linux hosts are built from a header that declares the copying form first, so
// they call it at position 7 and the pointer form at position 8.
TEST_F(StreamingTest, GetTsStreamFormsSitWhereLinuxHostsCallThem) {
  Start(Unlimited());
  ASSERT_EQ(driver_->SetChannel(0, 0), TRUE);
  ASSERT_EQ(driver_->WaitTsStream(5000), kWaitObject0);
  // Three blocks queued, so the first delivery (everything queued, as for any
  // new channel) is one whole block.
  for (int i = 0; i < 5000 && driver_->GetReadyCount() < 3 * kBlockSize; ++i) {
    std::this_thread::sleep_for(1ms);
  }

  using CopyingForm = BOOL (*)(IBonDriver2*, BYTE*, DWORD*, DWORD*);
  using PointerForm = BOOL (*)(IBonDriver2*, BYTE**, DWORD*, DWORD*);
  void** table = *reinterpret_cast<void***>(driver_.get());
  const auto copying = reinterpret_cast<CopyingForm>(table[6]);
  const auto pointer = reinterpret_cast<PointerForm>(table[7]);

  velkaro_sim::StreamVerifier verifier(ProgramOf(kNhk));
  std::vector<BYTE> copy(kBlockSize);
  DWORD size = 0, remain = 0;
  // Polled as hosts poll: a call may find nothing deliverable yet.
  for (int i = 0; i < 5000 && size == 0; ++i) {
    ASSERT_EQ(copying(driver_.get(), copy.data(), &size, &remain), TRUE);
    if (size == 0) std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(size, kBlockSize);
  verifier.Feed(copy.data(), size);
  BYTE* data = nullptr;
  size = 0;
  for (int i = 0; i < 5000 && size == 0; ++i) {
    ASSERT_EQ(pointer(driver_.get(), &data, &size, &remain), TRUE);
    if (size == 0) std::this_thread::sleep_for(1ms);
  }
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(size, kBlockSize);
  verifier.Feed(data, size);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_EQ(verifier.bytes(), 2 * kBlockSize);
}

TEST_F(StreamingTest, ServerEndKeepsQueuedBytesDeliverable) {
  velkaro_sim::Options options = Unlimited();
  // 1000000 bytes are five blocks, 199 packets and 28 bytes. After the server's end those last 28
  // bytes are delivered too, unlike in a stall, where a torn packet is held back.
  options.close_after_bytes = 1'000'000;  // not a whole number of blocks
  Start(options);
  test::LogCapture log;
  ASSERT_EQ(driver_->SetChannel(0, 0), TRUE);
  EXPECT_EQ(driver_->WaitTsStream(5000), kWaitObject0);
  velkaro_sim::StreamVerifier verifier(ProgramOf(kNhk));
  // Asks for more than the server sends, so the pull should finish through a FALSE answer; running
  // into the 30 s limit would leave ended false.
  const auto pulled = test::PullStream(*driver_, verifier, 2'000'000, 30s);
  EXPECT_TRUE(pulled.ended);
  EXPECT_EQ(pulled.bytes, 1'000'000u);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_EQ(driver_->IsTunerOpening(), FALSE);
  EXPECT_TRUE(log.Contains("curl_easy_perform returned, pulling completed")) << log.Text();
}

// Below the ready threshold and stalled: once the bound has passed, every whole
// packet is delivered at once; the torn one at the end waits for its rest, and
// no call waits.
TEST_F(StreamingTest, StalledServerNeverHoldsTheReader) {
  velkaro_sim::Options options = Unlimited();
  options.stall_after_bytes = 200'000;  // 1063 packets and 156 bytes
  Start(options);
  ASSERT_EQ(driver_->SetChannel(0, 0), TRUE);
  DWORD ready = 0;
  for (int i = 0; i < 500 && ready < 200'000; ++i) {
    ready = driver_->GetReadyCount();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(ready, 200'000u);
  std::this_thread::sleep_for(kDeliveryBound);

  velkaro_sim::StreamVerifier verifier(ProgramOf(kNhk));
  std::vector<BYTE> copy(kBlockSize);
  DWORD promised = 0;
  for (const ReadForm form : {ReadForm::Pointer, ReadForm::Copying, ReadForm::Pointer}) {
    BYTE* data = nullptr;
    // Set to 1, not 0, so that a call which left them unwritten would not pass for an empty
    // answer.
    DWORD size = 1, remain = 1;
    const auto took = test::Timed([&] {
      const BOOL ok = form == ReadForm::Pointer ? driver_->GetTsStream(&data, &size, &remain)
                                                : driver_->GetTsStream(copy.data(), &size, &remain);
      EXPECT_EQ(ok, TRUE);
    });
    EXPECT_LT(took, 500ms);
    if (verifier.bytes() > 0) {
      EXPECT_EQ(size, promised);  // what the last call promised
    }
    promised = remain;
    if (size > 0) verifier.Feed(form == ReadForm::Pointer ? data : copy.data(), size);
  }
  EXPECT_EQ(promised, 0u);
  // The 199844 bytes of whole packets must have come within three calls. The last 156 bytes stay
  // queued, because the stream is still open and could bring the packet's other 32.
  EXPECT_EQ(verifier.bytes(), 1063u * 188u);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_EQ(driver_->GetReadyCount(), 156u);
  EXPECT_EQ(driver_->IsTunerOpening(), TRUE);
}

TEST_F(StreamingTest, NotFoundAbandonsTheWait) {
  velkaro_sim::Options options;
  options.status_by_path["/api/streams/live/3273601024/m2ts"] = 404;
  Start(options);
  test::LogCapture log;
  ASSERT_EQ(driver_->SetChannel(0, 0), FALSE);
  EXPECT_EQ(driver_->WaitTsStream(5000), kWaitAbandoned);
  BYTE* data = nullptr;
  DWORD size = 0, remain = 0;
  EXPECT_EQ(driver_->GetTsStream(&data, &size, &remain), FALSE);
  EXPECT_EQ(driver_->GetReadyCount(), 0u);
  EXPECT_EQ(driver_->IsTunerOpening(), FALSE);
  EXPECT_TRUE(log.Contains(ErrorLine("StreamLoader::OnHeaderCallback(): Invalid status code: 404")))
      << log.Text();
}

// SetChannel waits for the answer only so long; a slower server's stream comes
// later, and the host's waits see it coming.
TEST_F(StreamingTest, ZeroTimeOutBeforeTheResponse) {
  velkaro_sim::Options options;
  options.stream_delay_before_status = kTuneAnswerBound + 1s;
  Start(options);
  test::LogCapture log;
  ASSERT_EQ(driver_->SetChannel(0, 0), TRUE);
  EXPECT_EQ(driver_->WaitTsStream(0), kWaitTimeout);
  EXPECT_TRUE(log.Contains(
      ErrorLine("BonDriver::WaitTsStream(): WaitForResponse() waiting timeout for 0 ms")));
  EXPECT_EQ(driver_->WaitTsStream(10000), kWaitObject0);
}

TEST_F(StreamingTest, RefusedConnectionAbandonsTheWait) {
  Start();
  sim_->Stop();
  test::LogCapture log;
  ASSERT_EQ(driver_->SetChannel(0, 0), FALSE);
  EXPECT_EQ(driver_->WaitTsStream(10000), kWaitAbandoned);
  EXPECT_EQ(driver_->IsTunerOpening(), FALSE);
  EXPECT_TRUE(log.Contains("StreamLoader::Open(): curl failed with error_code: 1, msg = "))
      << log.Text();
}

TEST_F(StreamingTest, SelectionRulesAndPositions) {
  Start(Unlimited());
  test::LogCapture log;
  EXPECT_EQ(driver_->GetCurSpace(), 0u);
  EXPECT_EQ(driver_->GetCurChannel(), 0u);
  // The one-byte form selects channel byte - 13 in space 0, so 14 gives channel 1.
  ASSERT_EQ(AsV1(*driver_).SetChannel(static_cast<BYTE>(14)), TRUE);  // byte 13 is channel 0
  EXPECT_EQ(driver_->GetCurSpace(), 0u);
  EXPECT_EQ(driver_->GetCurChannel(), 1u);
  ASSERT_EQ(driver_->SetChannel(1, 0), TRUE);
  EXPECT_EQ(driver_->GetCurSpace(), 1u);

  // Out of range leaves the running stream and the position alone.
  for (const auto& [space, channel] : {std::pair<DWORD, DWORD>{0, 2}, {1, 1}, {2, 0}}) {
    // Each pair lies one past an end: space 0 has channels 0 and 1, space 1 has only channel 0,
    // and space 2 does not exist.
    EXPECT_EQ(driver_->SetChannel(space, channel), FALSE);
  }
  // 12 - 13 wraps in the unsigned DWORD to 4294967295, the value in the log line below, and is
  // refused as out of range.
  EXPECT_EQ(AsV1(*driver_).SetChannel(static_cast<BYTE>(12)), FALSE);
  EXPECT_EQ(AsV1(*driver_).SetChannel(static_cast<BYTE>(0)), FALSE);
  EXPECT_EQ(driver_->GetCurSpace(), 1u);
  EXPECT_EQ(driver_->GetCurChannel(), 0u);
  EXPECT_EQ(driver_->IsTunerOpening(), TRUE);
  EXPECT_TRUE(
      log.Contains(InfoLine("BonDriver::SetChannel(): dwSpace = 0, dwChannel = 4294967295")));

  // The same channel again closes and reopens.
  const int before = static_cast<int>(log.Lines().size());
  ASSERT_EQ(driver_->SetChannel(1, 0), TRUE);
  // The search starts at the line count taken before the call, so CloseTuner lines from earlier
  // selections do not count.
  EXPECT_GE(log.Find(InfoLine("BonDriver::CloseTuner()"), before), 0);
  EXPECT_EQ(driver_->WaitTsStream(5000), kWaitObject0);
  velkaro_sim::StreamVerifier verifier(ProgramOf(kBs));
  test::PullStream(*driver_, verifier, 4 * kBlockSize, 30s);
  EXPECT_TRUE(verifier.ok()) << verifier.error();

  // Moves the position from space 1 back to 0 and 0, the same values as before any selection, so
  // the position alone does not tell whether a channel is selected.
  driver_->CloseTuner();
  EXPECT_EQ(driver_->GetCurSpace(), 0u);
  EXPECT_EQ(driver_->GetCurChannel(), 0u);
  EXPECT_EQ(driver_->IsTunerOpening(), FALSE);
  EXPECT_EQ(driver_->GetReadyCount(), 0u);
  // A selection after CloseTuner starts a new stream without OpenTuner.
  ASSERT_EQ(driver_->SetChannel(0, 0), TRUE);
  EXPECT_EQ(driver_->WaitTsStream(5000), kWaitObject0);
}

}  // namespace
