// CloseTuner and Release in every loader state, the trace-line orders, and
// the host threads that race a channel change.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/sim_fixture.h"
#include "e2e/stream_pull.h"
#include "host_kit/stream_reader.h"
#include "stream_loader/block_size.h"
#include "support/http_server.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using test::InfoLine;

// Serves the channel list but holds every stream request without a status
// line, for as long as the test needs a transfer stuck before its response.
class SilentStreamServer {
 public:
  // The list holds one GR channel, so SetChannel(0, 0) selects it and its request lands in the
  // stream handler below.
  SilentStreamServer() {
    auto& server = server_.server();
    server.Get("/api/config", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          R"({"enableLiveStreaming":true,"broadcast":{"GR":true,"BS":false,"CS":false,"SKY":false}})",
          "application/json");
    });
    server.Get("/api/schedules/broadcasting", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(
          R"([{"channel":{"id":1,"serviceId":1,"networkId":1,"name":"A","hasLogoData":false,"channelType":"GR"}}])",
          "application/json");
    });
    // The wait gives up mutex_ while it sleeps, so WaitUntilHeld and further stream requests can
    // still take the lock. Once released, a held request is answered with 503.
    server.Get(R"(/api/streams/.*)", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      ++held_;
      held_cv_.notify_all();
      released_cv_.wait(lock, [this] { return released_; });
      res.status = 503;
    });
    server_.Start();
  }
  // The handlers must leave their wait before the server is stopped, so the flag is set and
  // signalled first. The explicit Stop matters because server_ is declared first and so destroyed
  // last, after the mutex and condition variables its handlers use.
  ~SilentStreamServer() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
    server_.Stop();
  }
  void WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    held_cv_.wait(lock, [this] { return held_ > 0; });
  }
  std::string Url() const { return server_.Url(); }

 private:
  test::HttpServer server_;
  std::mutex mutex_;
  std::condition_variable held_cv_;
  std::condition_variable released_cv_;
  int held_ = 0;
  bool released_ = false;
};

// The order is tied to kStates in NameOf, which is indexed by the enumerator's value; a new state
// needs a name at the same position.
enum class LoaderState { BeforeResponse, WriterBlocked, StalledAfterHeaders, Completed, Failed };

struct EndCase {
  LoaderState state;
  bool release_only;  // hosts may Release without CloseTuner
};

std::string NameOf(const ::testing::TestParamInfo<EndCase>& info) {
  static const char* const kStates[] = {"BeforeResponse", "WriterBlocked", "StalledAfterHeaders",
                                        "Completed", "Failed"};
  return std::string(kStates[static_cast<int>(info.param.state)]) +
         (info.param.release_only ? "_Release" : "_CloseTuner");
}

class EndInEveryStateTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(EndInEveryStateTest, EndsPromptlyWithTheTraceLines) {
  const auto [state, release_only] = GetParam();
  std::unique_ptr<SilentStreamServer> silent;
  std::unique_ptr<velkaro_sim::Server> sim;
  std::string base_url;
  if (state == LoaderState::BeforeResponse) {
    silent = std::make_unique<SilentStreamServer>();
    base_url = silent->Url();
  } else {
    velkaro_sim::Options options;
    options.rate_bytes_per_second = 0;
    if (state == LoaderState::StalledAfterHeaders) options.stall_after_bytes = 4 * kBlockSize;
    if (state == LoaderState::Completed) options.close_after_bytes = 4 * kBlockSize;
    if (state == LoaderState::Failed) {
      options.status_by_path["/api/streams/live/" + std::to_string(options.channels.at(0).id) +
                             "/m2ts"] = 500;
    }
    sim = std::make_unique<velkaro_sim::Server>(options);
    ASSERT_TRUE(sim->Start());
    base_url = sim->base_url();
  }
  test::DriverModule module(test::SettingsFor(base_url));
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  // A refused selection leaves no stream behind.
  const bool refused = state == LoaderState::Failed;
  ASSERT_EQ(driver->SetChannel(0, 0), refused ? FALSE : TRUE);

  switch (state) {
    case LoaderState::BeforeResponse:
      silent->WaitUntilHeld();
      break;
    case LoaderState::WriterBlocked:
    case LoaderState::StalledAfterHeaders:
    case LoaderState::Completed: {
      // Nobody reads: the queue fills to its bound of ten blocks, the last
      // one partly, or to what the server sent.
      const DWORD expected =
          state == LoaderState::WriterBlocked ? 9 * kBlockSize + 1 : 4 * kBlockSize;
      for (int i = 0; i < 1000 && driver->GetReadyCount() < expected; ++i) {
        std::this_thread::sleep_for(5ms);
      }
      if (state == LoaderState::WriterBlocked) {
        ASSERT_GE(driver->GetReadyCount(), expected);
        ASSERT_LE(driver->GetReadyCount(), 10 * kBlockSize);
      } else {
        ASSERT_EQ(driver->GetReadyCount(), expected);
      }
      // The last byte can be queued before the transfer has marked itself
      // completed; only then does CloseTuner skip the abort.
      for (int i = 0; i < 1000 && state == LoaderState::Completed && driver->IsTunerOpening();
           ++i) {
        std::this_thread::sleep_for(5ms);
      }
      break;
    }
    case LoaderState::Failed:
      ASSERT_EQ(driver->WaitTsStream(5000), 0x80u);
      break;
  }
  const bool active = state != LoaderState::Completed && state != LoaderState::Failed;
  EXPECT_EQ(driver->IsTunerOpening(), active ? TRUE : FALSE);

  test::LogCapture log;
  if (release_only) {
    driver.reset();
  } else {
    driver->CloseTuner();
    EXPECT_EQ(driver->IsTunerOpening(), FALSE);
    EXPECT_EQ(driver->GetReadyCount(), 0u);
  }

  std::vector<std::string> order;
  if (release_only) order = {"BonDriver::Release()", "BonDriver::~BonDriver()"};
  if (!(release_only && refused)) order.push_back("BonDriver::CloseTuner()");
  if (active) order.push_back("StreamLoader::Abort(): Aborting");
  if (state == LoaderState::BeforeResponse) {
    order.push_back("StreamLoader::Open(): curl socket has been force closed by Abort()");
  }
  int at = 0;
  for (const auto& line : order) {
    at = log.Find(InfoLine(line), at);
    EXPECT_GE(at, 0) << "missing in order: " << line << "\n" << log.Text();
  }
  if (!active) {
    EXPECT_FALSE(log.Contains("Aborting"));
  }
  // A failed transfer may still be writing its own error lines.
  if (state != LoaderState::Failed) {
    EXPECT_FALSE(log.Contains("ERROR")) << log.Text();
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    States, EndInEveryStateTest,
    ::testing::Values(
        EndCase{.state = LoaderState::BeforeResponse,      .release_only = false},
        EndCase{.state = LoaderState::BeforeResponse,      .release_only = true},
        EndCase{.state = LoaderState::WriterBlocked,       .release_only = false},
        EndCase{.state = LoaderState::WriterBlocked,       .release_only = true},
        EndCase{.state = LoaderState::StalledAfterHeaders, .release_only = false},
        EndCase{.state = LoaderState::StalledAfterHeaders, .release_only = true},
        EndCase{.state = LoaderState::Completed,           .release_only = false},
        EndCase{.state = LoaderState::Completed,           .release_only = true},
        EndCase{.state = LoaderState::Failed,              .release_only = false},
        EndCase{.state = LoaderState::Failed,              .release_only = true}),
    NameOf);
// clang-format on

class Lifecycle : public test::DriverAgainstSim {};

// With no channel selected there is no stream to close, so the destructor runs without the
// CloseTuner line. After a selection that line is expected even when the transfer has ended.
TEST_F(Lifecycle, ReleaseWithoutStreamSkipsCloseTuner) {
  StartSim({});
  LoadDriver();
  auto driver = Create();
  ASSERT_TRUE(driver);
  test::LogCapture log;
  driver.reset();
  EXPECT_TRUE(log.Contains(InfoLine("BonDriver::~BonDriver()")));
  EXPECT_FALSE(log.Contains("BonDriver::CloseTuner"));
}

// Releasing the first object while both streams are open must not end the second one's; state
// shared between objects of one module would show here.
TEST_F(Lifecycle, TwoObjectsAreIndependent) {
  velkaro_sim::Options options;
  options.rate_bytes_per_second = 0;
  StartSim(options);
  LoadDriver();
  auto first = Create();
  auto second = Create();
  ASSERT_TRUE(first && second);
  ASSERT_EQ(first->SetChannel(0, 0), TRUE);
  ASSERT_EQ(second->SetChannel(0, 0), TRUE);
  first.reset();
  EXPECT_EQ(second->WaitTsStream(5000), 0u);
  EXPECT_EQ(second->IsTunerOpening(), TRUE);
}

// Hosts change the channel on one thread while their streaming thread keeps
// polling; the block handed out last must stay readable until the next call.
TEST_F(Lifecycle, ChannelChangesRaceTheReaderThread) {
  velkaro_sim::Options options;
  options.rate_bytes_per_second = 0;
  StartSim(options);
  LoadDriver();
  auto driver = Create();
  ASSERT_TRUE(driver);
  ASSERT_EQ(driver->SetChannel(0, 0), TRUE);

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> delivered{0};
  // The loop finishes with the pointer before it calls the driver again, which is as long as the
  // block has to stay readable. FALSE or empty answers can occur while a channel changes and just
  // lead to another poll.
  std::thread reader([&] {
    host_kit::StreamReader stream;
    while (!stop) {
      const auto [ok, data, size] = stream.Call(*driver, host_kit::ReadForm::Pointer);
      if (ok && size > 0) {
        // Touch every packet of the block: ASan sees a freed block here.
        unsigned sync = 0;
        // Sums the first byte of each packet, which is 0x47 in a transport stream. A full block
        // gives 1024 * 0x47 = 72704. The rounding up counts a short last packet as one, as the
        // loop does.
        for (DWORD i = 0; i < size; i += 188) sync += data[i];
        EXPECT_EQ(sync, 0x47u * ((size + 187) / 188));
        delivered += size;
      } else {
        std::this_thread::sleep_for(1ms);
      }
      // The answers depend on where the race stands, so they are ignored; the calls are here to
      // overlap with SetChannel and CloseTuner.
      driver->GetReadyCount();
      driver->GetSignalLevel();
      driver->IsTunerOpening();
    }
  });
  std::thread waiter([&] {
    while (!stop) {
      driver->WaitTsStream(50);
      std::this_thread::sleep_for(1ms);
    }
  });
  // Alternates between channels 0 and 1. The extra CloseTuner comes at i = 0, 7, 14, 21 and 28, so
  // some selections start from a closed tuner and the others from one left open.
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(driver->SetChannel(0, static_cast<DWORD>(i % 2)), TRUE);
    std::this_thread::sleep_for(20ms);
    if (i % 7 == 0) driver->CloseTuner();
  }
  // The reader still gets data after all that.
  ASSERT_EQ(driver->SetChannel(0, 0), TRUE);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  const std::uint64_t before = delivered;
  while (delivered == before && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  // Both threads use driver by reference, so they are joined before it can be released.
  stop = true;
  reader.join();
  waiter.join();
  EXPECT_GT(delivered.load(), before);
}

// CloseTuner from another thread ends the waits for the response at once (the
// SetChannel waiting for its answer, a WaitTsStream waiting for the response),
// as an abandoned stream, never by a wait's own time-out.
TEST(AbortWakeTest, CloseTunerWakesTheWaitsForTheResponse) {
  SilentStreamServer silent;
  test::DriverModule module(test::SettingsFor(silent.Url()));
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  for (int round = 0; round < 10; ++round) {
    auto tune = std::async(std::launch::async, [&] { return driver->SetChannel(0, 0); });
    // The stream is in place before SetChannel begins to wait for its answer.
    for (int i = 0; i < 2000 && driver->IsTunerOpening() == FALSE; ++i) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(driver->IsTunerOpening(), TRUE) << "round " << round;
    auto wait = std::async(std::launch::async, [&] { return driver->WaitTsStream(30'000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 4));
    driver->CloseTuner();
    ASSERT_EQ(tune.wait_for(5s), std::future_status::ready) << "round " << round;
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready) << "round " << round;
    EXPECT_EQ(tune.get(), FALSE) << "round " << round;
    EXPECT_EQ(wait.get(), 0x80u) << "round " << round;
  }
}

}  // namespace
