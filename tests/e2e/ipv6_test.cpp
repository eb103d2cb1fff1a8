// The server by an IPv6 address or by a name with addresses of both families:
// creation, a stream and a reconnection through the loaded library, with the
// simulator listening on ::1, on 127.0.0.1 or on both.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "e2e/ipv6_loopback.h"
#include "e2e/sim_fixture.h"
#include "e2e/stream_pull.h"
#include "e2e/test_ca.h"
#include "stream_loader/block_size.h"
#include "support/case_name.h"
#include "support/log_capture.h"
#include "velkaro_sim/seamed_stream_verifier.h"

namespace {

using namespace std::chrono_literals;

const velkaro_sim::SimChannel kNhk = test::SimChannelOf(3273601024, "GR", "ＮＨＫ総合");
constexpr std::uint16_t kProgram = 3273601024 & 0xffff;

struct AddressCase {
  const char* name;
  const char* listen;  // the simulator's address
  // baseURL's scheme and host, before ":<port>".
  const char* base;
  bool tls = false;
  // A user and password inside baseURL, which the server then requires.
  bool userinfo = false;
};

class Ipv6Test : public ::testing::TestWithParam<AddressCase> {
 protected:
  void SetUp() override {
    if (const std::string why = test::NoIpv6OnLoopback(); !why.empty()) GTEST_SKIP() << why;
  }

  // Unpaced unless a rate is given.
  void StartSim(const AddressCase& c, double rate_bytes_per_second = 0) {
    velkaro_sim::Options options;
    options.channels = {kNhk};
    options.rate_bytes_per_second = rate_bytes_per_second;
    if (c.tls) {
      ASSERT_TRUE(ca_.ok()) << "openssl could not make the certificates";
      options.tls = ca_.server_tls();
    }
    if (c.userinfo) options.basic_auth = std::make_pair("v6user", kPassword);
    sim_ = std::make_unique<velkaro_sim::Server>(options);
    ASSERT_TRUE(sim_->Start(c.listen));
  }

  // baseURL with userinfo (as the case has it, or as written in place of it).
  std::string BaseUrl(const AddressCase& c, const std::string& userinfo) const {
    std::string base = c.base;
    if (c.userinfo) base.insert(base.find("://") + 3, userinfo + "@");
    return base + ":" + std::to_string(sim_->port());
  }
  std::string BaseUrl(const AddressCase& c) const { return BaseUrl(c, "v6user:" + kPassword); }

  std::string Settings(const AddressCase& c, const std::string& extra = "") const {
    const std::string ca = c.tls ? "caFile: " + ca_.certificate_file() + "\n" : "";
    return test::SettingsFor(BaseUrl(c), "v2", ca + extra);
  }

  inline static const std::string kPassword = "V6-S3cret";
  test::TestCa ca_;
  std::unique_ptr<velkaro_sim::Server> sim_;
};

TEST_P(Ipv6Test, CreatesAndStreams) {
  const AddressCase& c = GetParam();
  StartSim(c);
  test::DriverModule module(Settings(c));
  test::LogCapture log;
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  ASSERT_EQ(driver->OpenTuner(), TRUE) << log.Text();
  EXPECT_EQ(test::ToUtf8(driver->EnumChannelName(0, 0)), "ＮＨＫ総合");
  ASSERT_EQ(driver->SetChannel(0, 0), TRUE) << log.Text();
  velkaro_sim::StreamVerifier verifier(kProgram);
  const auto pulled = test::PullStream(*driver, verifier, 8 * kBlockSize, 20s);
  EXPECT_FALSE(pulled.ended) << log.Text();
  EXPECT_GE(verifier.bytes(), 8 * kBlockSize);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_FALSE(log.Contains(kPassword)) << log.Text();
  if (c.userinfo) {
    // The Opening line shows where the stream comes from, its password masked.
    EXPECT_TRUE(log.Contains("Opening " + BaseUrl(c, "***") + "/api/streams/live/")) << log.Text();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, Ipv6Test,
    ::testing::Values(AddressCase{"Ipv6Literal", "::1", "http://[::1]"},
                      AddressCase{"Ipv6LiteralWrittenInFull", "::1", "http://[0:0:0:0:0:0:0:1]"},
                      // libcurl answers "localhost" itself with both loopback
                      // addresses, and falls back from the one nobody listens on.
                      AddressCase{"LocalhostServedOnIpv6Only", "::1", "http://localhost"},
                      AddressCase{"LocalhostServedOnIpv4Only", "127.0.0.1", "http://localhost"},
                      AddressCase{"Ipv4LiteralToADualStackServer", "::", "http://127.0.0.1"},
                      AddressCase{"Ipv6LiteralWithUserinfo", "::1", "http://[::1]", false, true},
                      AddressCase{"HttpsToAnIpv6Literal", "::1", "https://[::1]", true},
                      AddressCase{"HttpsToLocalhostOnIpv6", "::1", "https://localhost", true}),
    test::CaseName());

// A recording whose server restarts on ::1: the stream is opened again at the
// same address and goes on, joined at a packet boundary.
TEST_F(Ipv6Test, TheRecordingContinuesAfterTheServerRestartsOnIpv6) {
  const AddressCase c{"", "::1", "http://[::1]"};
  // Paced, so that the restart falls in the middle of the bytes pulled.
  StartSim(c, 2'000'000);
  test::DriverModule module(Settings(c, "reconnect:\n  maxAttempts: 20\n  intervalMs: 100\n"));
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  test::LogCapture log;
  ASSERT_EQ(driver->SetChannel(0, 0), TRUE) << log.Text();

  velkaro_sim::SeamedStreamVerifier verifier(kProgram);
  // Down for a few attempts.
  const test::RestartPull pull = test::PullAcrossARestart(
      *driver, verifier, *sim_, "::1", 4 * kBlockSize, 12 * kBlockSize, 300ms, 30s);
  ASSERT_FALSE(pull.failed) << log.Text();
  ASSERT_TRUE(pull.came_back);
  EXPECT_TRUE(pull.restarted);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_GE(verifier.bytes(), 12 * kBlockSize);
  EXPECT_EQ(verifier.seams(), 1u);
  EXPECT_GE(log.Find("StreamLoader::Reconnect(): resumed after"), 0) << log.Text();
}

}  // namespace
