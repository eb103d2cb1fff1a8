// HTTPS to a server whose certificate a private CA signed, as servers at home
// have: trusted through caFile, for the queries of creation and for the
// stream alike, and refused in the handshake without it or with another CA.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "e2e/sim_fixture.h"
#include "e2e/stream_pull.h"
#include "e2e/test_ca.h"
#include "faults/fault_fixture.h"
#include "faults/tls_server.h"
#include "support/case_name.h"
#include "velkaro_sim/sim_server.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The system's certificates, where Debian keeps them.
constexpr char kSystemBundle[] = "/etc/ssl/certs/ca-certificates.crt";

const velkaro_sim::SimChannel kChannel = test::SimChannelOf(3273601024, "GR", "ＮＨＫ総合");

class PrivateCaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ca_.ok() && other_ca_.ok()) << "openssl could not make the certificates";
    velkaro_sim::Options options;
    options.channels = {kChannel};
    options.rate_bytes_per_second = 0;
    options.tls = ca_.server_tls();
    sim_ = std::make_unique<velkaro_sim::Server>(options);
    ASSERT_TRUE(sim_->Start());
    ASSERT_EQ(sim_->base_url().rfind("https://127.0.0.1:", 0), 0u) << sim_->base_url();
  }

  test::TestCa ca_{"Velkaro home CA"};
  test::TestCa other_ca_{"Velkaro other CA"};
  std::unique_ptr<velkaro_sim::Server> sim_;
};

// Where the settings find the CA: a path relative to their own folder is
// taken there, whatever the host's working directory is.
struct TrustCase {
  const char* name;
  // The caFile line for the module's settings folder.
  std::function<std::string(const test::TestCa&, const fs::path& settings_dir)> ca_file;
  // A file of this machine that ca_file copies: without it the case is skipped.
  const char* needs = nullptr;
};

class TrustedCaTest : public PrivateCaTest, public ::testing::WithParamInterface<TrustCase> {};

TEST_P(TrustedCaTest, CreatesAndStreams) {
  if (GetParam().needs != nullptr && !std::ifstream(GetParam().needs, std::ios::binary)) {
    GTEST_SKIP() << "cannot open " << GetParam().needs;
  }
  test::DriverModule module(std::nullopt);
  const fs::path settings_dir = module.settings_path().parent_path();
  module.WriteSettings(test::SettingsFor(
      sim_->base_url(), "v2", "caFile: " + GetParam().ca_file(ca_, settings_dir) + "\n"));
  test::LogCapture log;
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  ASSERT_EQ(driver->OpenTuner(), TRUE) << log.Text();
  ASSERT_EQ(driver->SetChannel(0, 0), TRUE) << log.Text();
  velkaro_sim::StreamVerifier verifier(kChannel.service_id & 0xffff);
  const auto pulled = test::PullStream(*driver, verifier, 8 * kBlockSize, 20s);
  EXPECT_FALSE(pulled.ended) << log.Text();
  EXPECT_GE(verifier.bytes(), 8 * kBlockSize);
  EXPECT_TRUE(verifier.ok()) << verifier.error();
  EXPECT_EQ(sim_->StreamRequests(), 1u);
  EXPECT_TRUE(test::ErrorLines(log).empty()) << log.Text();
}

INSTANTIATE_TEST_SUITE_P(
    CaFile, TrustedCaTest,
    ::testing::Values(TrustCase{"AbsolutePath",
                                [](const test::TestCa& ca, const fs::path&) {
                                  return ca.certificate_file();
                                }},
                      TrustCase{"RelativeToTheSettingsFolder",
                                [](const test::TestCa& ca, const fs::path& settings_dir) {
                                  fs::create_directories(settings_dir / "certs");
                                  fs::copy_file(ca.certificate_file(),
                                                settings_dir / "certs" / "home-ca.pem");
                                  return std::string("certs/home-ca.pem");
                                }},
                      // A bundle: the system's certificates and the private CA's after them.
                      TrustCase{"ABundleThatEndsWithTheCa",
                                [](const test::TestCa& ca, const fs::path& settings_dir) {
                                  const fs::path bundle = settings_dir / "bundle.pem";
                                  std::ofstream out(bundle, std::ios::binary);
                                  out << std::ifstream(kSystemBundle).rdbuf()
                                      << std::ifstream(ca.certificate_file()).rdbuf();
                                  return bundle.string();
                                },
                                kSystemBundle}),
    test::CaseName());

// Verification stays on: the handshake fails before any request is made.
struct UntrustedCase {
  const char* name;
  bool other_ca;  // caFile names a CA that did not sign the server's certificate
};

class UntrustedCaTest : public PrivateCaTest,
                        public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(UntrustedCaTest, CreationFailsInTheHandshake) {
  const std::string extra =
      GetParam().other_ca ? "caFile: " + other_ca_.certificate_file() + "\n" : "";
  test::DriverModule module(test::SettingsFor(sim_->base_url(), "v2", extra));
  test::LogCapture log;
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  EXPECT_EQ(driver->OpenTuner(), FALSE);
  EXPECT_TRUE(sim_->Requests().empty());
  test::ExpectErrorLines(log, {"curl failed for /api/config: error_code = 12, msg = SSL "
                               "certificate problem: unable to get local issuer certificate",
                               test::kConfigFailed, test::kOpenFailed});
}

INSTANTIATE_TEST_SUITE_P(CaFile, UntrustedCaTest,
                         ::testing::Values(UntrustedCase{"Absent", false},
                                           UntrustedCase{"AnotherCa", true}),
                         test::CaseName());

// A server with a self-signed certificate has no CA apart from itself: its
// own certificate, named as caFile, is what the driver trusts.
TEST(SelfSignedServerTest, ItsOwnCertificateAsCaFileIsTrusted) {
  test::SelfSignedTlsServer server;
  ASSERT_TRUE(server.ok()) << "openssl could not make a certificate";
  test::DriverModule module(
      test::SettingsFor(server.Url(), "v2", "caFile: " + server.certificate_file() + "\n"));
  test::LogCapture log;
  auto driver = test::CreateDriver(module);
  ASSERT_TRUE(driver);
  // The server answers every query with {}: creation gets past the handshake
  // and fails only on the answer.
  EXPECT_EQ(driver->OpenTuner(), FALSE);
  EXPECT_GE(server.requests(), 1);
  EXPECT_FALSE(log.Contains("error_code = 12")) << log.Text();
}

}  // namespace
