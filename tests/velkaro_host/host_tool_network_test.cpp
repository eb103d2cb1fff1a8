// velkaro_host against a server at an IPv6 address or a name, and against an
// HTTPS server whose certificate a private CA signed: `info` asks it as the
// driver would, and `stream` goes through the driver.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "e2e/ipv6_loopback.h"
#include "e2e/test_ca.h"
#include "host_tool_fixture.h"

namespace {

using nlohmann::json;

// Adds a choice of listening address, which the base fixture's StartServer does not offer. The
// server still lands in the inherited server_, so Settings() and InstallDriver() work on it
// unchanged, provided StartOn runs first.
class HostToolNetwork : public test::HostTool {
 protected:
  void StartOn(const std::string& listen, velkaro_sim::Options options = {}) {
    options.rate_bytes_per_second = 8'000'000;
    server_ = std::make_unique<velkaro_sim::Server>(std::move(options));
    // A fatal assertion leaves only this helper, and the test body runs on after it.
    ASSERT_TRUE(server_->Start(listen));
  }
  std::string Port() const { return std::to_string(server_->port()); }
};

TEST_F(HostToolNetwork, InfoAndStreamReachAServerOnIpv6) {
  // The helper returns the reason IPv6 cannot be used, or an empty string when it can, so such a
  // machine skips the test instead of failing it.
  if (const std::string why = test::NoIpv6OnLoopback(); !why.empty()) GTEST_SKIP() << why;
  StartOn("::1");
  ASSERT_EQ(server_->base_url(), "http://[::1]:" + Port());
  // By the address, and by a name with an IPv4 address too, where nobody listens.
  for (const std::string& url : {"http://[::1]:" + Port(), "http://localhost:" + Port()}) {
    SCOPED_TRACE(url);
    const auto info = Run({"info", "--base-url", url, "--json"});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_EQ(Json(info)["base_url"], url);
    EXPECT_EQ(Json(info)["reachable"], true);
  }

  const std::string library = InstallDriver();
  const auto text = Run({"info", dir_.File("BonDriver_Velkaro.yml")});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find("Server http://[::1]:" + Port() + " (settings "), std::string::npos)
      << text.out;
  // 1M is 1,000,000 bytes, or 5319 whole packets and 28 bytes more; the check must still pass with
  // that cut packet at the end.
  const auto streamed = Run({"stream", library, "--channel", "0/0", "--bytes", "1M", "--json"});
  ASSERT_EQ(streamed.exit_code, 0) << streamed.err;
  EXPECT_EQ(Json(streamed)["result"], "completed");
  EXPECT_TRUE(Json(streamed)["ts_check"]["ok"]) << streamed.out;
}

TEST_F(HostToolNetwork, InfoTrustsThePrivateCaItIsGiven) {
  const test::TestCa ca;
  const test::TestCa other_ca("Velkaro other CA");
  ASSERT_TRUE(ca.ok() && other_ca.ok()) << "openssl could not make the certificates";
  velkaro_sim::Options options;
  options.tls = ca.server_tls();
  StartOn("127.0.0.1", options);
  const std::string url = server_->base_url();
  // Without this, a server speaking plain HTTP would make the certificate cases below meaningless.
  ASSERT_EQ(url.rfind("https://", 0), 0u);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit_code;
    std::string in_err;
  };
  // Exit code 8 covers both an untrusted certificate and an unusable CA file, so the error text
  // tells them apart. The last case exits 1 although settings.yml was never created: the usage
  // error wins.
  const std::vector<Case> cases = {
      {"NoCa",
       {"info", "--base-url", url},
       8,
       "(error 12: the server's certificate is not trusted"},
      {"AnotherCa",
       {"info", "--base-url", url, "--ca-file", other_ca.certificate_file()},
       8,
       "(error 12: "},
      {"TheCa", {"info", "--base-url", url, "--ca-file", ca.certificate_file()}, 0, ""},
      {"NoSuchFile",
       {"info", "--base-url", url, "--ca-file", dir_.File("missing.pem")},
       8,
       "cannot use --ca-file: bad file: " + dir_.File("missing.pem")},
      {"NeedsBaseUrl",
       {"info", "settings.yml", "--ca-file", ca.certificate_file()},
       1,
       "--ca-file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = Run(c.args);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.err << result.out;
    // An empty in_err is found in any text, so for TheCa the exit code alone decides.
    EXPECT_NE(result.err.find(c.in_err), std::string::npos) << result.err;
  }

  // The settings' caFile, relative to their folder, as the driver reads it.
  std::filesystem::copy_file(ca.certificate_file(), dir_.File("home-ca.pem"));
  // The default settings have no caFile, hence the explicit text. As NoCa above exits 8, success
  // here means the file was found and used.
  InstallDriver("baseURL: " + url + "\nversion: v2\nmpegTsStreamingMode: 0\ncaFile: home-ca.pem\n");
  const auto from_settings = Run({"info", dir_.File("BonDriver_Velkaro.yml"), "--json"});
  ASSERT_EQ(from_settings.exit_code, 0) << from_settings.err;
  EXPECT_EQ(Json(from_settings)["reachable"], true);
}

}  // namespace
