// The headers and credentials of the settings go to the configured server
// only: when it redirects the driver's queries and its stream to another
// server, that one serves them without ever seeing the secrets.
#include <gtest/gtest.h>

#include <string>

#include "e2e/stream_pull.h"
#include "faults/fault_fixture.h"

namespace {

using test::FaultConnection;

const std::string kApiKey = "S3cr3t-Api-Key";
const std::string kPassword = "S3cr3t-Pass";
const std::string kBearer = "Bearer S3cr3t-Token";

void HealthyWithStream(FaultConnection& c) {
  if (test::AnswerRest(c)) return;
  if (test::SendStreamHead(c) && test::SendPattern(c, 0, 4 * kBlockSize, true)) {
    c.Send("0\r\n\r\n");
  }
}

struct SecretSettings {
  const char* name;
  std::string userinfo;  // put before the configured server's host
  std::string extra;     // settings lines
};

TEST(ForeignRedirectTest, TheOtherServerNeverSeesTheSecretsWhileTheStreamPlays) {
  const SecretSettings variants[] = {
      {"BasicAuthAndApiKey", "",
       "basicAuth:\n  user: faultuser\n  password: " + kPassword +
           "\nheaders:\n  X-Api-Key: " + kApiKey + "\n"},
      {"UserinfoApiKeyAndAuthorization", "urluser:" + kPassword + "@",
       "headers:\n  X-Api-Key: " + kApiKey + "\n  Authorization: " + kBearer + "\n"},
  };
  for (const auto& variant : variants) {
    SCOPED_TRACE(variant.name);
    test::FaultServer elsewhere(HealthyWithStream);
    const std::string elsewhere_url = elsewhere.Url();
    test::FaultServer configured([&elsewhere_url](FaultConnection& c) {
      c.Respond(302, "", "Location: " + elsewhere_url + c.target() + "\r\n");
    });
    const std::string base_url =
        "http://" + variant.userinfo + "127.0.0.1:" + std::to_string(configured.port());
    {
      test::DriverModule module(test::SettingsFor(base_url, "v2", variant.extra));
      auto driver = test::CreateDriver(module);
      ASSERT_TRUE(driver);
      ASSERT_EQ(driver->OpenTuner(), TRUE);  // the queries were answered elsewhere
      ASSERT_EQ(driver->SetChannel(0, 0), TRUE);
      EXPECT_EQ(driver->WaitTsStream(5000), test::kWaitObject0);
      velkaro_sim::StreamVerifier verifier(test::kProgram);
      const auto pulled =
          test::PullStream(*driver, verifier, 4 * kBlockSize, std::chrono::seconds(20));
      EXPECT_EQ(pulled.bytes, 4 * kBlockSize);
      EXPECT_TRUE(verifier.ok()) << verifier.error();
      driver->CloseTuner();
    }

    // The configured server got every request with its secrets...
    const auto configured_heads = configured.Heads();
    const auto elsewhere_heads = elsewhere.Heads();
    ASSERT_GE(configured_heads.size(), 3u);  // the two queries and the stream
    EXPECT_EQ(configured_heads.size(), elsewhere_heads.size());
    for (const auto& head : configured_heads) {
      EXPECT_NE(head.find("X-Api-Key: " + kApiKey), std::string::npos) << head;
      EXPECT_NE(head.find("Authorization: "), std::string::npos) << head;
    }
    // ...the other one served them all and never saw one.
    bool streamed_elsewhere = false;
    for (const auto& head : elsewhere_heads) {
      streamed_elsewhere = streamed_elsewhere || head.find(test::kStreamPath) != std::string::npos;
      EXPECT_EQ(head.find("X-Api-Key"), std::string::npos) << head;
      EXPECT_EQ(head.find(kApiKey), std::string::npos) << head;
      EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
      EXPECT_EQ(head.find("S3cr3t"), std::string::npos) << head;
    }
    EXPECT_TRUE(streamed_elsewhere);
  }
}

}  // namespace
