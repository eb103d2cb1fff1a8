#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "fake_server.h"
#include "server_api/velkaro_api.h"
#include "support/http_server.h"
#include "support/log_capture.h"

using config::ApiVersion;
using server_api::kRestMaxBodySize;
using server_api::VelkaroAPI;

namespace {

using namespace std::chrono_literals;

constexpr char kConfigBody[] =
    R"({"enableLiveStreaming":true,"broadcast":{"GR":true,"BS":false,"CS":false,"SKY":false}})";

std::string HeaderOf(const httplib::Request& req, const std::string& name) {
  return req.has_header(name.c_str()) ? req.get_header_value(name.c_str()) : "<absent>";
}

std::vector<std::string> ErrorLines(const test::LogCapture& log) {
  std::vector<std::string> errors;
  for (const auto& line : log.Lines()) {
    if (line.rfind(test::ErrorLine(""), 0) == 0) errors.push_back(line);
  }
  return errors;
}

TEST(VelkaroApiRequest, StatusFromFourHundredFailsWithItsLineAndBelowSucceeds) {
  test::FakeVelkaroServer server;
  struct Case {
    int status;
    bool ok;
  };
  for (const Case c : {Case{200, true}, Case{203, true}, Case{399, true}, Case{400, false},
                       Case{404, false}, Case{503, false}}) {
    SCOPED_TRACE(c.status);
    server.Reply(c.ok ? kConfigBody : "no such thing", c.status);
    test::LogCapture log;
    VelkaroAPI api(server.Url(), ApiVersion::V1);
    const auto config = api.GetConfig();
    EXPECT_EQ(config.has_value(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(ErrorLines(log).empty());
      EXPECT_TRUE(config->enable_live_streaming);
    } else {
      EXPECT_EQ(ErrorLines(log),
                std::vector<std::string>{
                    test::ErrorLine("/api/config error: status_code = " + std::to_string(c.status) +
                                    ", body = no such thing")});
    }
  }
}

TEST(VelkaroApiRequest, QuotedErrorBodyStaysOneCutLine) {
  test::FakeVelkaroServer server;
  server.Reply("first\r\nsecond\n" + std::string(100000, 'x'), 500);
  test::LogCapture log;
  VelkaroAPI api(server.Url(), ApiVersion::V2);
  EXPECT_FALSE(api.GetChannels());
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind(test::ErrorLine("/api/channels error: status_code = 500, body = "
                                           "first\\r\\nsecond\\nxxx"),
                           0),
            0u);
  EXPECT_LT(lines[0].size(), 512u);
}

TEST(VelkaroApiRequest, TransferErrorsTakeTheCurlFailedLineWithThePathOnly) {
  struct Case {
    std::string base_url;
    int error_code;
  };
  const std::string refused = "http://127.0.0.1:" + std::to_string(test::RefusingPort());
  for (const Case& c : {Case{refused, 1}, Case{"nosuch://127.0.0.1:1", 15}}) {
    SCOPED_TRACE(c.base_url);
    test::LogCapture log;
    VelkaroAPI api(c.base_url, ApiVersion::V2);
    EXPECT_FALSE(api.GetBroadcasting());
    const auto errors = ErrorLines(log);
    ASSERT_EQ(errors.size(), 1u);
    const std::string prefix = test::ErrorLine(
        "curl failed for /api/schedules/broadcasting?isHalfWidth=false: "
        "error_code = " +
        std::to_string(c.error_code) + ", msg = ");
    EXPECT_EQ(errors[0].rfind(prefix, 0), 0u) << errors[0];
    EXPECT_GT(errors[0].size(), prefix.size()) << "the transfer library's text is missing";
  }
}

// A server that holds its answer until the test lets it go.
class StallingServer {
 public:
  StallingServer() {
    server_.server().Get(".*", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mutex_);
      released_cv_.wait(lock, [this] { return released_; });
      res.set_content(kConfigBody, "application/json");
    });
    server_.Start();
  }
  ~StallingServer() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    released_cv_.notify_all();
    server_.Stop();
  }
  std::string Url() const { return server_.Url(); }

 private:
  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  test::HttpServer server_;
};

TEST(VelkaroApiRequest, HungServerEndsInTimeOutOnTheCurlFailedRoad) {
  StallingServer server;
  test::LogCapture log;
  VelkaroAPI api(server.Url(), ApiVersion::V1);
  api.SetDeadline(std::chrono::steady_clock::now() + 300ms);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(api.GetConfig());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  const auto errors = ErrorLines(log);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(
      errors[0].rfind(test::ErrorLine("curl failed for /api/config: error_code = 8, msg = "), 0),
      0u)
      << errors[0];
}

TEST(VelkaroApiRequest, BodyBoundIsThirtyTwoMebibytes) {
  EXPECT_EQ(kRestMaxBodySize, 32u * 1024u * 1024u);
  test::FakeVelkaroServer server;
  VelkaroAPI api(server.Url(), ApiVersion::V1);
  {
    // Exactly at the bound: white space after the value keeps it valid JSON.
    std::string body = "[]";
    body.resize(kRestMaxBodySize, ' ');
    server.Reply(std::move(body));
    test::LogCapture log;
    const auto channels = api.GetChannels();
    ASSERT_TRUE(channels);
    EXPECT_TRUE(channels->empty());
    EXPECT_TRUE(ErrorLines(log).empty());
  }
  {
    std::string body = "[]";
    body.resize(kRestMaxBodySize + 1, ' ');
    server.Reply(std::move(body));
    test::LogCapture log;
    EXPECT_FALSE(api.GetChannels());
    EXPECT_EQ(ErrorLines(log),
              std::vector<std::string>{test::ErrorLine(
                  "curl failed for /api/channels: error_code = 4, msg = response body exceeds " +
                  std::to_string(kRestMaxBodySize) + " bytes")});
  }
}

TEST(VelkaroApiRequest, BasicAuthReachesTheServerAndNeverTheLog) {
  test::FakeVelkaroServer server;
  server.Reply("denied", 401);
  test::LogCapture log;
  VelkaroAPI api(server.Url(), ApiVersion::V1, {.basic_auth = {{"viewer", "s3cr:t@pw"}}});
  EXPECT_FALSE(api.GetConfig());
  const auto expected = httplib::make_basic_authentication_header("viewer", "s3cr:t@pw");
  EXPECT_EQ(HeaderOf(server.LastRequest(), "Authorization"), expected.second);
  EXPECT_FALSE(log.Contains("s3cr")) << log.Text();
  EXPECT_FALSE(log.Contains(expected.second.substr(6))) << log.Text();
}

TEST(VelkaroApiRequest, NoAuthorizationWithoutCredentialsAndEmptyPasswordStillSent) {
  test::FakeVelkaroServer server;
  server.Reply(kConfigBody);
  VelkaroAPI plain(server.Url(), ApiVersion::V1);
  ASSERT_TRUE(plain.GetConfig());
  EXPECT_EQ(HeaderOf(server.LastRequest(), "Authorization"), "<absent>");

  VelkaroAPI empty_password(server.Url(), ApiVersion::V1, {.basic_auth = {{"viewer", ""}}});
  ASSERT_TRUE(empty_password.GetConfig());
  EXPECT_EQ(HeaderOf(server.LastRequest(), "Authorization"),
            httplib::make_basic_authentication_header("viewer", "").second);
}

TEST(VelkaroApiRequest, CredentialsInTheBaseUrlStayOutOfTheLog) {
  test::FakeVelkaroServer server;
  server.Reply("nope", 403);
  const std::string with_credentials = "http://viewer:urlsecret@" + server.Url().substr(7);
  test::LogCapture log;
  VelkaroAPI api(with_credentials, ApiVersion::V1);
  EXPECT_FALSE(api.GetChannels());
  EXPECT_EQ(HeaderOf(server.LastRequest(), "Authorization"),
            httplib::make_basic_authentication_header("viewer", "urlsecret").second);
  VelkaroAPI refused("http://viewer:urlsecret@127.0.0.1:" + std::to_string(test::RefusingPort()),
                     ApiVersion::V1);
  EXPECT_FALSE(refused.GetChannels());
  EXPECT_EQ(ErrorLines(log).size(), 2u);
  EXPECT_FALSE(log.Contains("urlsecret")) << log.Text();
}

TEST(VelkaroApiRequest, UserAgentDefaultsToTheTransferLibrarysOwn) {
  test::FakeVelkaroServer server;
  server.Reply(kConfigBody);
  VelkaroAPI api(server.Url(), ApiVersion::V1);
  ASSERT_TRUE(api.GetConfig());
  EXPECT_EQ(HeaderOf(server.LastRequest(), "User-Agent"),
            std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version);
  VelkaroAPI with_agent(server.Url(), ApiVersion::V1, {.user_agent = "BonDriver_Corvane"});
  ASSERT_TRUE(with_agent.GetConfig());
  EXPECT_EQ(HeaderOf(server.LastRequest(), "User-Agent"), "BonDriver_Corvane");
}

TEST(VelkaroApiRequest, HeadersMergeByNameWithoutCaseAndKeepTheFirstSpelling) {
  test::FakeVelkaroServer server;
  server.Reply("forbidden", 403);
  test::LogCapture log;
  // In the settings' byte order "X-Token" comes before "x-token"; the later
  // one's value wins.
  VelkaroAPI api(
      server.Url(), ApiVersion::V1,
      {.headers = {
           {"X-Other", "o"}, {"X-Token", "headersecret-1"}, {"x-token", "headersecret-2"}}});
  EXPECT_FALSE(api.GetConfig());
  const auto req = server.LastRequest();
  int tokens = 0;
  for (const auto& [name, value] : req.headers) {
    if (name == "X-Token") {
      ++tokens;
      EXPECT_EQ(value, "headersecret-2");
    }
    EXPECT_NE(name, "x-token");
  }
  EXPECT_EQ(tokens, 1);
  EXPECT_EQ(HeaderOf(req, "X-Other"), "o");
  EXPECT_FALSE(log.Contains("headersecret")) << log.Text();
}

TEST(VelkaroApiRequest, ProxyReceivesTheAbsoluteRequestForHttpBaseUrls) {
  // The proxy answers itself; the origin's name never has to resolve.
  test::FakeVelkaroServer proxy;
  proxy.Reply(kConfigBody);
  VelkaroAPI api("http://velkaro.invalid:40772", ApiVersion::V2,
                 {.proxy = "http://proxyuser:proxysecret@" + proxy.Url().substr(7)});
  test::LogCapture log;
  ASSERT_TRUE(api.GetConfig());
  const auto req = proxy.LastRequest();
  EXPECT_EQ(req.target, "http://velkaro.invalid:40772/api/config");
  EXPECT_EQ(HeaderOf(req, "Proxy-Authorization"),
            httplib::make_basic_authentication_header("proxyuser", "proxysecret", true).second);

  VelkaroAPI unreachable(
      "http://velkaro.invalid:40772", ApiVersion::V2,
      {.proxy = "http://proxyuser:proxysecret@127.0.0.1:" + std::to_string(test::RefusingPort())});
  EXPECT_FALSE(unreachable.GetConfig());
  EXPECT_EQ(ErrorLines(log).size(), 1u);
  EXPECT_FALSE(log.Contains("proxysecret")) << log.Text();
}

TEST(VelkaroApiRequest, PathsOfBothGenerationsJoinTheBaseUrlAsIs) {
  test::FakeVelkaroServer server;
  server.Reply("[]");
  struct Case {
    ApiVersion version;
    std::string broadcasting;
  };
  for (const Case& c : {Case{ApiVersion::V1, "/api/schedule/broadcasting"},
                        Case{ApiVersion::V2, "/api/schedules/broadcasting?isHalfWidth=false"}}) {
    SCOPED_TRACE(c.broadcasting);
    VelkaroAPI api(server.Url(), c.version);
    ASSERT_TRUE(api.GetBroadcasting());
    EXPECT_EQ(server.LastRequest().target, c.broadcasting);
    ASSERT_TRUE(api.GetChannels());
    EXPECT_EQ(server.LastRequest().target, "/api/channels");
    server.Reply(kConfigBody);
    ASSERT_TRUE(api.GetConfig());
    EXPECT_EQ(server.LastRequest().target, "/api/config");
    server.Reply("[]");
  }
  // A base URL with a path of its own is joined without a slash added or removed.
  VelkaroAPI prefixed(server.Url() + "/velkaro", ApiVersion::V1);
  ASSERT_TRUE(prefixed.GetChannels());
  EXPECT_EQ(server.LastRequest().target, "/velkaro/api/channels");
  EXPECT_EQ(server.Requests(), 7);
}

}  // namespace
