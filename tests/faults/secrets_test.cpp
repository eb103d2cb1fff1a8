// Credentials from the settings (the Basic password, header values, userinfo
// in the base URL and the proxy URL) reach the server but never a log line,
// on the working road and on every failure road.
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/stream_pull.h"
#include "faults/fault_fixture.h"
#include "faults/tls_server.h"
#include "support/case_name.h"

namespace {

using test::FaultConnection;

const std::string kPassword = "S3cr3t-Pass";
const std::string kHeaderValue = "S3cr3t-Header";
const std::string kUrlPassword = "S3cr3t-Url";
const std::string kProxyPassword = "S3cr3t-Proxy";

// The credentials as they travel in an Authorization header, Base64-encoded.
std::string Base64(const std::string& user, const std::string& password) {
  const std::string value = httplib::make_basic_authentication_header(user, password).second;
  return value.substr(value.find(' ') + 1);
}

// Every form in which a secret could leak: as written, and Base64-encoded as
// it travels in the Authorization headers.
std::vector<std::string> SecretForms() {
  return {kPassword,
          kHeaderValue,
          kUrlPassword,
          kProxyPassword,
          Base64("faultuser", kPassword),
          Base64("urluser", kUrlPassword),
          Base64("proxyuser", kProxyPassword)};
}

std::string Credentials() {
  return "basicAuth:\n  user: faultuser\n  password: " + kPassword +
         "\nheaders:\n  X-Api-Key: " + kHeaderValue + "\n";
}

std::string WithUserinfo(const std::string& url) {
  const std::size_t authority = url.find("://") + 3;
  return url.substr(0, authority) + "urluser:" + kUrlPassword + "@" + url.substr(authority);
}

std::string ProxyAt(int port) {
  return "proxy: http://proxyuser:" + kProxyPassword + "@127.0.0.1:" + std::to_string(port) + "\n";
}

// A server that streams a few blocks of the channel after healthy answers.
void HealthyWithStream(FaultConnection& c) {
  if (test::AnswerRest(c)) return;
  if (test::SendStreamHead(c) && test::SendPattern(c, 0, 4 * kBlockSize, true)) {
    c.Send("0\r\n\r\n");
  }
}

void Unauthorized(FaultConnection& c) { c.Respond(401, R"({"code":401,"errors":"Unauthorized"})"); }

void StreamUnauthorized(FaultConnection& c) {
  if (!test::AnswerRest(c)) Unauthorized(c);
}

enum class Road { ThroughProxy, Direct, RefusedProxy, RefusedServer, Tls };
using enum Road;

struct SecretCase {
  const char* name;
  Road road;
  std::function<void(FaultConnection&)> server;
  bool streams;  // the stream runs; otherwise creation or the stream fails
};

class SecretsTest : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretsTest, NoSecretReachesTheLog) {
  const SecretCase& c = GetParam();
  test::FaultServer server(c.server ? c.server : [](FaultConnection&) {});
  std::optional<test::SelfSignedTlsServer> tls_server;
  std::string settings;
  switch (c.road) {
    case Road::ThroughProxy:  // the origin's name never has to resolve
      settings = test::SettingsFor(WithUserinfo("http://velkaro-secret.invalid:8888"), "v2",
                                   Credentials() + ProxyAt(server.port()));
      break;
    case Road::Direct:
      settings = test::SettingsFor(WithUserinfo(server.Url()), "v2", Credentials());
      break;
    case Road::RefusedProxy:
      settings = test::SettingsFor(WithUserinfo(server.Url()), "v2",
                                   Credentials() + ProxyAt(test::RefusingPort()));
      break;
    case Road::RefusedServer:
      settings = test::SettingsFor(
          WithUserinfo("http://127.0.0.1:" + std::to_string(test::RefusingPort())), "v2",
          Credentials());
      break;
    case Road::Tls:
      tls_server.emplace();
      ASSERT_TRUE(tls_server->ok());
      settings = test::SettingsFor(WithUserinfo(tls_server->Url()), "v2", Credentials());
      break;
  }

  test::LogCapture log;
  {
    test::DriverModule module(settings);
    auto driver = test::CreateDriver(module);
    ASSERT_TRUE(driver);
    if (driver->OpenTuner() == TRUE) {
      ASSERT_EQ(driver->SetChannel(0, 0), c.streams ? TRUE : FALSE);
      const DWORD waited = driver->WaitTsStream(5000);
      velkaro_sim::StreamVerifier verifier(test::kProgram);
      const auto pulled =
          test::PullStream(*driver, verifier, 4 * kBlockSize, std::chrono::seconds(20));
      EXPECT_EQ(waited, c.streams ? test::kWaitObject0 : test::kWaitAbandoned);
      EXPECT_EQ(pulled.bytes, c.streams ? 4 * kBlockSize : 0u);
      driver->CloseTuner();
    } else {
      EXPECT_FALSE(c.streams);
    }
  }

  // The credentials were sent where a server could see them...
  if (c.road == Road::ThroughProxy || c.road == Road::Direct) {
    const auto heads = server.Heads();
    ASSERT_FALSE(heads.empty());
    for (const auto& head : heads) {
      EXPECT_NE(head.find("X-Api-Key: " + kHeaderValue), std::string::npos) << head;
      EXPECT_NE(head.find("Authorization: Basic "), std::string::npos) << head;
      if (c.road == Road::ThroughProxy) {
        EXPECT_NE(head.find("Proxy-Authorization: Basic " + Base64("proxyuser", kProxyPassword)),
                  std::string::npos)
            << head;
      }
    }
  }
  // ...and in no form in any line the driver wrote, from loading to unloading.
  const std::string text = log.Text();
  EXPECT_NE(text.find("DLL_PROCESS_DETACH"), std::string::npos);
  for (const auto& secret : SecretForms()) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in:\n" << text;
  }
  if (!c.streams) {
    EXPECT_FALSE(test::ErrorLines(log).empty()) << text;  // a failure road indeed
  }
}

const SecretCase kRoads[] = {
    {.name = "StreamThroughProxy",
     .road = ThroughProxy,
     .server = HealthyWithStream,
     .streams = true},
    {.name = "StreamDirect", .road = Direct, .server = HealthyWithStream, .streams = true},
    {.name = "QueryUnauthorized", .road = Direct, .server = Unauthorized, .streams = false},
    {.name = "StreamUnauthorized",
     .road = ThroughProxy,
     .server = StreamUnauthorized,
     .streams = false},
    {.name = "ProxyRefused", .road = RefusedProxy, .server = nullptr, .streams = false},
    {.name = "ServerRefused", .road = RefusedServer, .server = nullptr, .streams = false},
    {.name = "TlsVerificationFails", .road = Tls, .server = nullptr, .streams = false},
};
INSTANTIATE_TEST_SUITE_P(Roads, SecretsTest, ::testing::ValuesIn(kRoads), test::CaseName());

// A settings file that does not parse must not quote the secret it holds.
TEST(SecretsInSettingsTest, ParseErrorDoesNotQuoteTheSecret) {
  test::LogCapture log;
  {
    test::DriverModule module(
        test::SettingsFor("http://127.0.0.1:9", "v2",
                          "basicAuth:\n  user: faultuser\n  password: \"" + kPassword + "\\q\"\n"));
    EXPECT_EQ(module.CreateRaw(), nullptr);
  }
  EXPECT_TRUE(log.Contains("Parse yaml file failed, ")) << log.Text();
  EXPECT_EQ(log.Text().find(kPassword), std::string::npos) << log.Text();
}

}  // namespace
