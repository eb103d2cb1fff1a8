// SetChannel answers with the server's answer to the stream request, through
// both exports: TRUE once a response below 400 arrived, FALSE when the stream
// failed before one (the selection then goes back to none), TRUE at the wait's
// bound for a server that has not answered yet. A CloseTuner or Release from
// another thread ends the wait at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bon_driver/tune_answer_bound.h"
#include "e2e/sim_fixture.h"
#include "stream_loader/block_size.h"
#include "support/case_name.h"
#include "support/log_capture.h"
#include "support/struct_host.h"
#include "support/timed.h"

using bon_driver::kTuneAnswerBound;

namespace {

using namespace std::chrono_literals;
using test::ErrorLine;
using velkaro_sim::StreamFault;

enum class Entry { Object, Struct };

// The calls these tests make, through the export a host took.
struct Tuner {
  std::function<BOOL(DWORD, DWORD)> set_channel;
  std::function<void()> close_tuner;
  std::function<BOOL()> is_opening;
  std::function<DWORD()> space, channel;
  // Bytes a GetTsStream call delivered now, or -1 for FALSE.
  std::function<long long()> take;
  std::function<void()> release;
};

Tuner ObjectTuner(IBonDriver2* driver) {
  return {
      [driver](DWORD s, DWORD c) { return driver->SetChannel(s, c); },
      [driver] { driver->CloseTuner(); },
      [driver] { return driver->IsTunerOpening(); },
      [driver] { return driver->GetCurSpace(); },
      [driver] { return driver->GetCurChannel(); },
      [driver]() -> long long {
        BYTE* data = nullptr;
        DWORD size = 0, remain = 0;
        return driver->GetTsStream(&data, &size, &remain) ? static_cast<long long>(size) : -1;
      },
      [driver] { driver->Release(); },
  };
}

Tuner StructTuner(const void* bon_struct) {
  auto driver = std::make_shared<struct_host::StructDriver>(bon_struct);
  return {
      [driver](DWORD s, DWORD c) { return driver->SetChannel(s, c); },
      [driver] { driver->CloseTuner(); },
      [driver] { return driver->IsTunerOpening(); },
      [driver] { return driver->GetCurSpace(); },
      [driver] { return driver->GetCurChannel(); },
      [driver]() -> long long {
        struct_host::Byte* data = nullptr;
        struct_host::Dword size = 0, remain = 0;
        return driver->GetTsStreamPointer(&data, &size, &remain) ? static_cast<long long>(size)
                                                                 : -1;
      },
      [driver] { driver->Release(); },
  };
}

class TuneFixture : public test::DriverAgainstSim {
 protected:
  // A fresh tuner from the export, released when the test ends unless a test
  // releases it itself.
  Tuner Create(Entry entry) {
    Tuner tuner;
    if (entry == Entry::Object) {
      IBonDriver* raw = module_->CreateRaw();
      auto* driver = raw ? dynamic_cast<IBonDriver2*>(raw) : nullptr;
      EXPECT_NE(driver, nullptr);
      if (driver != nullptr) tuner = ObjectTuner(driver);
    } else {
      using CreateStruct = const void* (*)();
      const auto create = reinterpret_cast<CreateStruct>(module_->Symbol("CreateBonStruct"));
      const void* bon_struct = create ? create() : nullptr;
      EXPECT_NE(bon_struct, nullptr);
      if (bon_struct != nullptr) tuner = StructTuner(bon_struct);
    }
    return tuner;
  }

  // Bytes delivered within limit; stops early at FALSE.
  static long long Pull(Tuner& tuner, long long bytes, std::chrono::milliseconds limit) {
    long long got = 0;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (got < bytes && std::chrono::steady_clock::now() < give_up) {
      const long long size = tuner.take();
      if (size < 0) break;
      got += size;
      if (size == 0) std::this_thread::sleep_for(10ms);
    }
    return got;
  }
};

struct TuneCase {
  const char* name;
  std::function<void(velkaro_sim::Options&)> server;
  std::string settings;  // added to the settings file
  bool server_down = false;
  BOOL answer;
  const char* line;  // logged before SetChannel returns
};

const char kReconnect[] = "reconnect:\n  maxAttempts: 3\n  intervalMs: 100\n";

void StreamStatus(velkaro_sim::Options& options, int status) {
  for (const auto& channel : options.channels) {
    options.status_by_path["/api/streams/live/" + std::to_string(channel.id) + "/m2ts"] = status;
  }
}

std::vector<TuneCase> TuneCases() {
  return {
      {"Streams", [](velkaro_sim::Options&) {}, "", false, TRUE,
       "StreamLoader::OnHeaderCallback(): Received response code: 200, start polling"},
      {"UnknownChannel", [](velkaro_sim::Options& o) { StreamStatus(o, 404); }, "", false, FALSE,
       "StreamLoader::OnHeaderCallback(): Invalid status code: 404"},
      {"Unauthorized", [](velkaro_sim::Options& o) { StreamStatus(o, 401); }, "", false, FALSE,
       "StreamLoader::OnHeaderCallback(): Invalid status code: 401"},
      {"BusyWithoutReconnect",
       [](velkaro_sim::Options& o) { o.stream_faults = {StreamFault::Busy()}; }, "", false, FALSE,
       "StreamLoader::OnHeaderCallback(): Invalid status code: 503"},
      {"BusyThenStreams",
       [](velkaro_sim::Options& o) {
         o.stream_faults = {StreamFault::Busy(), StreamFault::Busy()};
       },
       kReconnect, false, TRUE, "StreamLoader::Reconnect(): attempt 1 of 3 failed: status 503"},
      {"BusyUntilTheAttemptsRunOut",
       [](velkaro_sim::Options& o) { o.stream_faults.assign(10, StreamFault::Busy()); }, kReconnect,
       false, FALSE, "StreamLoader::Reconnect(): gave up after 3 attempts"},
      {"ServerDown", [](velkaro_sim::Options&) {}, "", true, FALSE,
       "StreamLoader::Open(): curl failed with error_code: 1"},
      // Reconnection mends breaks of a stream; a tune the server cannot take
      // is answered at once, so the host can try another tuner.
      {"ServerDownWithReconnect", [](velkaro_sim::Options&) {}, kReconnect, true, FALSE,
       "StreamLoader::Open(): curl failed with error_code: 1"},
  };
}

class TuneAnswerTest : public TuneFixture,
                       public ::testing::WithParamInterface<std::tuple<TuneCase, Entry>> {};

TEST_P(TuneAnswerTest, SetChannelSaysWhatTheServerAnswered) {
  const auto& [c, entry] = GetParam();
  velkaro_sim::Options options;
  c.server(options);
  StartSim(options);
  LoadDriver("v2", c.settings);
  Tuner tuner = Create(entry);
  ASSERT_TRUE(tuner.set_channel);
  if (c.server_down) sim_->Stop();

  test::LogCapture log;
  BOOL answer = 2;
  const auto took = test::Timed([&] { answer = tuner.set_channel(0, 1); });
  EXPECT_EQ(answer, c.answer) << log.Text();
  EXPECT_LT(took, kTuneAnswerBound) << "answered by the bound, not the server";
  EXPECT_GE(log.Find(c.line), 0) << log.Text();
  if (c.answer) {
    EXPECT_EQ(tuner.channel(), 1u);
    EXPECT_EQ(tuner.is_opening(), TRUE);
    EXPECT_GE(Pull(tuner, 3 * kBlockSize, 10s), 3 * static_cast<long long>(kBlockSize));
  } else {
    // No selection, no stream: the answers of a tuner that was never tuned.
    EXPECT_EQ(tuner.space(), 0u);
    EXPECT_EQ(tuner.channel(), 0u);
    EXPECT_EQ(tuner.is_opening(), FALSE);
    EXPECT_EQ(tuner.take(), -1);
  }
  tuner.release();
}

std::string TuneName(const ::testing::TestParamInfo<std::tuple<TuneCase, Entry>>& info) {
  return std::string(std::get<0>(info.param).name) +
         (std::get<1>(info.param) == Entry::Object ? "_Object" : "_Struct");
}

INSTANTIATE_TEST_SUITE_P(Answers, TuneAnswerTest,
                         ::testing::Combine(::testing::ValuesIn(TuneCases()),
                                            ::testing::Values(Entry::Object, Entry::Struct)),
                         TuneName);

class TuneWaitTest : public TuneFixture, public ::testing::WithParamInterface<Entry> {};

// A server slower than the bound keeps working: TRUE at the bound, and the
// stream arrives when the server answers.
TEST_P(TuneWaitTest, AServerSlowerThanTheBoundStreamsLater) {
  velkaro_sim::Options options;
  options.stream_delay_before_status = kTuneAnswerBound + 1500ms;
  StartSim(options);
  LoadDriver();
  Tuner tuner = Create(GetParam());
  ASSERT_TRUE(tuner.set_channel);
  test::LogCapture log;
  BOOL answer = 2;
  const auto took = test::Timed([&] { answer = tuner.set_channel(0, 0); });
  EXPECT_EQ(answer, TRUE);
  EXPECT_GE(took, kTuneAnswerBound - 100ms);
  EXPECT_LT(took, options.stream_delay_before_status) << "waited for the server past the bound";
  EXPECT_FALSE(log.Contains("Received response code")) << log.Text();
  EXPECT_GE(Pull(tuner, kBlockSize, 15s), static_cast<long long>(kBlockSize));
  tuner.release();
}

// CloseTuner from another thread while SetChannel waits for a silent server:
// the wait ends at once, with FALSE.
TEST_P(TuneWaitTest, CloseTunerFromAnotherThreadEndsTheWait) {
  velkaro_sim::Options options;
  options.stream_delay_before_status = 60s;
  StartSim(options);
  LoadDriver();
  Tuner tuner = Create(GetParam());
  ASSERT_TRUE(tuner.set_channel);
  for (int round = 0; round < 3; ++round) {
    auto tune = std::async(std::launch::async, [&] { return tuner.set_channel(0, 0); });
    ASSERT_TRUE(sim_->WaitForStreamRequests(round + 1, 5s));
    std::this_thread::sleep_for(std::chrono::milliseconds(20 * round));
    tuner.close_tuner();
    ASSERT_EQ(tune.wait_for(1s), std::future_status::ready) << "round " << round;
    EXPECT_EQ(tune.get(), FALSE) << "round " << round;
    EXPECT_EQ(tuner.is_opening(), FALSE);
    EXPECT_EQ(tuner.channel(), 0u);
  }
  tuner.release();
}

// Release from another thread ends a waiting SetChannel too, and returns
// once that call has left the object.
TEST_P(TuneWaitTest, ReleaseFromAnotherThreadEndsTheWait) {
  velkaro_sim::Options options;
  options.stream_delay_before_status = 60s;
  StartSim(options);
  LoadDriver();
  Tuner tuner = Create(GetParam());
  ASSERT_TRUE(tuner.set_channel);
  test::LogCapture log;
  auto tune = std::async(std::launch::async, [&] { return tuner.set_channel(0, 0); });
  ASSERT_TRUE(sim_->WaitForStreamRequests(1, 5s));
  const auto took = test::Timed([&] { tuner.release(); });
  EXPECT_LT(took, 1s);
  ASSERT_EQ(tune.wait_for(1s), std::future_status::ready);
  EXPECT_EQ(tune.get(), FALSE);
  EXPECT_GE(log.Find(test::InfoLine("BonDriver::~BonDriver()")), 0) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(Entries, TuneWaitTest, ::testing::Values(Entry::Object, Entry::Struct),
                         [](const ::testing::TestParamInfo<Entry>& info) {
                           return info.param == Entry::Object ? "Object" : "Struct";
                         });

}  // namespace
