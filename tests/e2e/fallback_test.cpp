// Fallback servers: simulators on loopback stand for baseURL and the servers of
// fallbackURLs. A tune the first cannot serve goes to the next; a recording
// whose server dies continues from another; with every server down the usual
// failure comes; a fallback without the channel is skipped.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "e2e/driver_module.h"
#include "e2e/sim_fixture.h"
#include "e2e/stream_pull.h"
#include "stream_loader/block_size.h"
#include "support/log_capture.h"
#include "velkaro_sim/seamed_stream_verifier.h"
#include "velkaro_sim/stream_pattern.h"

namespace {

using namespace std::chrono_literals;
using test::ErrorLine;
using test::InfoLine;

const velkaro_sim::SimChannel kNhk = test::SimChannelOf(3273601024, "GR", "ＮＨＫ総合");
constexpr std::uint16_t kProgram = 3273601024 & 0xffff;

std::string StreamPath(const velkaro_sim::SimChannel& channel) {
  return "/api/streams/live/" + std::to_string(channel.id) + "/m2ts";
}

velkaro_sim::Options Healthy() {
  velkaro_sim::Options options;
  options.channels = {kNhk};
  return options;
}

velkaro_sim::Options AnsweringStream(int status) {
  velkaro_sim::Options options = Healthy();
  options.status_by_path[StreamPath(kNhk)] = status;
  return options;
}

class FallbackTest : public ::testing::Test {
 protected:
  // Starts the servers, baseURL's first, and a driver whose settings list them.
  void Start(std::vector<velkaro_sim::Options> servers, const std::string& extra = "") {
    for (auto& options : servers) {
      sims_.push_back(std::make_unique<velkaro_sim::Server>(std::move(options)));
      ASSERT_TRUE(sims_.back()->Start());
    }
    std::string settings = "fallbackURLs:\n";
    for (std::size_t i = 1; i < sims_.size(); ++i) settings += "  - " + sims_[i]->base_url() + "\n";
    module_ = std::make_unique<test::DriverModule>(
        test::SettingsFor(sims_[0]->base_url(), "v2", settings + extra));
    ASSERT_TRUE(module_->loaded());
    driver_ = test::CreateDriver(*module_);
    ASSERT_TRUE(driver_);
  }
  std::vector<std::unique_ptr<velkaro_sim::Server>> sims_;
  std::unique_ptr<test::DriverModule> module_;
  test::DriverPtr driver_;
};

TEST_F(FallbackTest, ABusyFirstServerHandsTheTuneToTheNext) {
  ASSERT_NO_FATAL_FAILURE(Start({AnsweringStream(503), Healthy()}));
  test::LogCapture log;
  ASSERT_EQ(driver_->SetChannel(0, 0), TRUE) << log.Text();
  velkaro_sim::SeamedStreamVerifier verifier(kProgram);
  EXPECT_FALSE(test::PullSeamed(*driver_, verifier, 3 * kBlockSize, 20s).ended);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_GE(verifier.bytes(), 3 * kBlockSize);
  EXPECT_EQ(sims_[1]->StreamRequests(), 1u);
  EXPECT_GE(log.Find(ErrorLine("StreamLoader::Open(): " + sims_[0]->base_url())), 0) << log.Text();
  EXPECT_GE(log.Find("status 503; asking " + sims_[1]->base_url()), 0) << log.Text();
}

// A fallback that does not carry the channel is skipped for the one after it.
TEST_F(FallbackTest, AFallbackWithoutTheChannelIsSkipped) {
  ASSERT_NO_FATAL_FAILURE(Start({AnsweringStream(503), AnsweringStream(404), Healthy()}));
  test::LogCapture log;
  ASSERT_EQ(driver_->SetChannel(0, 0), TRUE) << log.Text();
  velkaro_sim::SeamedStreamVerifier verifier(kProgram);
  EXPECT_FALSE(test::PullSeamed(*driver_, verifier, 2 * kBlockSize, 20s).ended);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_GE(log.Find("status 404 (it lacks this channel); asking " + sims_[2]->base_url()), 0)
      << log.Text();
}

TEST_F(FallbackTest, EveryServerDownIsTheUsualFailure) {
  ASSERT_NO_FATAL_FAILURE(Start({Healthy(), Healthy()}));
  for (auto& sim : sims_) sim->Stop();
  test::LogCapture log;
  EXPECT_EQ(driver_->SetChannel(0, 0), FALSE);
  EXPECT_EQ(driver_->IsTunerOpening(), FALSE);
  EXPECT_GE(log.Find(ErrorLine("StreamLoader::Open(): curl failed with error_code: 1")), 0)
      << log.Text();
}

// With reconnection, a recording whose server dies goes on from another after
// a few attempts, joined at a packet boundary as any reconnection is.
TEST_F(FallbackTest, ARecordingContinuesFromTheNextServerWhenItsServerDies) {
  ASSERT_NO_FATAL_FAILURE(
      Start({Healthy(), Healthy()}, "reconnect:\n  maxAttempts: 10\n  intervalMs: 50\n"));
  test::LogCapture log;
  ASSERT_EQ(driver_->SetChannel(0, 0), TRUE);
  velkaro_sim::SeamedStreamVerifier verifier(kProgram);
  ASSERT_FALSE(test::PullSeamed(*driver_, verifier, 2 * kBlockSize, 20s).ended);
  sims_[0]->Stop();
  EXPECT_FALSE(test::PullSeamed(*driver_, verifier, 5 * kBlockSize, 20s).ended) << log.Text();
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_EQ(verifier.seams(), 1u);
  EXPECT_EQ(sims_[1]->StreamRequests(), 1u);
  EXPECT_GE(log.Find("; next from " + sims_[1]->base_url()), 0) << log.Text();
  EXPECT_GE(log.Find(InfoLine("StreamLoader::Reconnect(): resumed after ")), 0);
}

// At creation the first server in order that answers gives the channels.
TEST_F(FallbackTest, CreationTakesTheChannelsOfTheFirstServerThatAnswers) {
  auto first = std::make_unique<velkaro_sim::Server>(Healthy());
  ASSERT_TRUE(first->Start());
  const std::string down_url = first->base_url();
  first->Stop();
  velkaro_sim::Server second(Healthy());
  ASSERT_TRUE(second.Start());
  test::DriverModule module(
      test::SettingsFor(down_url, "v2", "fallbackURLs:\n  - " + second.base_url() + "\n"));
  test::LogCapture log;
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->OpenTuner(), TRUE) << log.Text();
  EXPECT_EQ(test::ToUtf8(driver->EnumChannelName(0, 0)), "ＮＨＫ総合");
  EXPECT_GE(log.Find(InfoLine("BonDriver::BonDriver(): channels from " + second.base_url() +
                              ", fallback 1")),
            0)
      << log.Text();
  // The tune asks baseURL first, still down, then the fallback.
  EXPECT_EQ(driver->SetChannel(0, 0), TRUE) << log.Text();
}

}  // namespace
