#include "http/session.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host_kit/loopback_sockets.h"
#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;

using host_kit::SilentListener;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello body", "text/plain");
    });
    s.Get("/loop",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    s.Get("/moved",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/hello"); });
    s.Get("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      seen_ = req;
      res.set_content("ok", "text/plain");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1 << 20, 'x'), "text/plain");
    });
    server_.Start();
  }

  test::HttpServer server_;
  httplib::Request seen_;
};

TEST_F(SessionTest, GetCollectsStatusAndBody) {
  http::Session session;
  session.SetUrl(server_.Url() + "/hello");
  const auto response = session.Get();
  EXPECT_EQ(response.error.code, http::ErrorCode::Ok);
  EXPECT_EQ(response.status_code, 200);
  EXPECT_EQ(response.text, "hello body");
}

TEST_F(SessionTest, RedirectsAreFollowedButALoopIsAnError) {
  http::Session moved;
  moved.SetUrl(server_.Url() + "/moved");
  const auto followed = moved.Get();
  EXPECT_EQ(followed.error.code, http::ErrorCode::Ok);
  EXPECT_EQ(followed.text, "hello body");

  http::Session loop;
  loop.SetUrl(server_.Url() + "/loop");
  const auto looped = loop.Get();
  EXPECT_EQ(looped.error.code, http::ErrorCode::InternalError);
  EXPECT_FALSE(looped.error.message.empty());
}

TEST_F(SessionTest, HeadersMergeWithoutLetterCaseKeepingTheFirstSpelling) {
  http::Session session;
  session.SetUrl(server_.Url() + "/echo");
  session.SetRequestOptions({.basic_auth = {{"user", ""}},
                             .user_agent = "agent/1",
                             .headers = {{"X-A", "1"}, {"x-a", "2"}}});
  ASSERT_EQ(session.Get().error.code, http::ErrorCode::Ok);
  EXPECT_EQ(seen_.get_header_value_count("X-A"), 1u);
  EXPECT_EQ(seen_.get_header_value("X-A"), "2");
  EXPECT_EQ(seen_.get_header_value("User-Agent"), "agent/1");
  EXPECT_EQ(seen_.get_header_value("Authorization"), "Basic dXNlcjo=");  // "user:"
}

// Options given again replace the earlier ones whole: nothing of them stays
// behind on the next request, as the stream loader relies on when a wake-up's
// shorter connect bound is over.
TEST_F(SessionTest, RequestOptionsGivenAgainLeaveNothingOfTheEarlierOnes) {
  http::Session session;
  session.SetUrl(server_.Url() + "/echo");
  session.SetRequestOptions(
      {.basic_auth = {{"user", "pass"}}, .user_agent = "agent/1", .headers = {{"X-A", "1"}}});
  ASSERT_EQ(session.Get().error.code, http::ErrorCode::Ok);
  ASSERT_EQ(seen_.get_header_value("X-A"), "1");
  session.SetRequestOptions({});
  ASSERT_EQ(session.Get().error.code, http::ErrorCode::Ok);
  EXPECT_FALSE(seen_.has_header("X-A"));
  EXPECT_FALSE(seen_.has_header("Authorization"));
  EXPECT_EQ(seen_.get_header_value("User-Agent"),
            std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version);
}

TEST_F(SessionTest, DefaultUserAgentIsLibcurls) {
  http::Session session;
  session.SetUrl(server_.Url() + "/echo");
  ASSERT_EQ(session.Get().error.code, http::ErrorCode::Ok);
  EXPECT_EQ(seen_.get_header_value("User-Agent"),
            std::string("curl/") + curl_version_info(CURLVERSION_NOW)->version);
}

TEST_F(SessionTest, CallbacksReceiveThePiecesAndCanStopTheTransfer) {
  http::Session session;
  session.SetUrl(server_.Url() + "/big");
  std::string status_line;
  std::size_t received = 0;
  session.SetHeaderCallback([&](std::string_view line) {
    if (status_line.empty()) status_line = line;
    return true;
  });
  session.SetWriteCallback([&](std::string_view data) {
    received += data.size();
    return received < 100'000;
  });
  const auto response = session.Get();
  EXPECT_EQ(response.error.code, http::ErrorCode::RequestCancelled);
  EXPECT_EQ(status_line.rfind("HTTP/1.1 200", 0), 0u) << status_line;
  EXPECT_GE(received, 100'000u);
  EXPECT_LT(received, 1u << 20);
  EXPECT_TRUE(response.text.empty());
}

TEST_F(SessionTest, BodyAboveTheBoundIsRefused) {
  http::Session session;
  session.SetUrl(server_.Url() + "/big");
  session.SetMaxBodySize(1000);
  const auto response = session.Get();
  EXPECT_NE(response.error.code, http::ErrorCode::Ok);
  EXPECT_NE(response.error.message.find("exceeds 1000 bytes"), std::string::npos);
}

TEST(SessionErrors, TransferFailuresMapToTheirCodes) {
  struct Case {
    std::string url;
    http::ErrorCode code;
    bool transient;  // worth asking again later
  };
  const Case cases[] = {
      {"http://127.0.0.1:" + std::to_string(test::RefusingPort()) + "/",
       http::ErrorCode::ConnectionFailure, true},
      {"gopherx://127.0.0.1/", http::ErrorCode::UnsupportedProtocol, false},
      {"http://[::1/", http::ErrorCode::InvalidUrlFormat, false},
  };
  for (const auto& c : cases) {
    http::Session session;
    session.SetUrl(c.url);
    const auto response = session.Get();
    EXPECT_EQ(response.error.code, c.code) << c.url << ": " << response.error.message;
    EXPECT_EQ(response.error.transient, c.transient) << c.url;
    EXPECT_FALSE(response.error.message.empty()) << c.url;
  }
}

TEST(SessionErrors, TotalTimeOutEndsASilentServer) {
  SilentListener listener;
  http::Session session;
  session.SetUrl(listener.Url());
  session.SetDeadline(std::chrono::steady_clock::now() + 300ms);
  const auto response = session.Get();
  EXPECT_EQ(response.error.code, http::ErrorCode::OperationTimedOut);
}

// A deadline shared by several requests can run out between them: the next
// one then fails at once, without opening a connection.
TEST(SessionErrors, ADeadlineAlreadyPastFailsWithoutConnecting) {
  SilentListener listener;
  http::Session session;
  session.SetUrl(listener.Url());
  session.SetDeadline(std::chrono::steady_clock::now() - 1ms);
  const auto response = session.Get();
  EXPECT_EQ(response.error.code, http::ErrorCode::OperationTimedOut);
  EXPECT_FALSE(response.connected);
}

TEST(SessionErrors, CancelEndsATransferThatWaitsForAnswer) {
  SilentListener listener;
  http::Session session;
  session.SetUrl(listener.Url());
  auto transfer = std::async(std::launch::async, [&] { return session.Get(); });
  // The transfer is connected and waiting; it must not end by itself.
  EXPECT_EQ(transfer.wait_for(200ms), std::future_status::timeout);
  session.Cancel();
  ASSERT_EQ(transfer.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(transfer.get().error.code, http::ErrorCode::RequestCancelled);
}

// A callback that throws is a failure of the transfer, with its reason; never
// the "cancelled" that a caller reads as a stop it asked for.
TEST_F(SessionTest, ACallbackThatThrowsFailsTheTransfer) {
  for (const bool in_header : {true, false}) {
    http::Session session;
    session.SetUrl(server_.Url() + "/big");
    auto boom = [](std::string_view) -> bool { throw std::runtime_error("boom"); };
    if (in_header) {
      session.SetHeaderCallback(boom);
    } else {
      session.SetWriteCallback(boom);
    }
    const auto response = session.Get();
    EXPECT_EQ(response.error.code, http::ErrorCode::InternalError) << in_header;
    EXPECT_EQ(response.error.message, "a transfer callback failed: boom") << in_header;
    EXPECT_FALSE(response.error.transient) << in_header;
  }
}

// Each response of a redirect chain reports its own status, seen from its own
// status line.
TEST_F(SessionTest, ResponseCodeFollowsEachStatusLine) {
  http::Session session;
  session.SetUrl(server_.Url() + "/moved");
  std::vector<long> codes;
  session.SetHeaderCallback([&](std::string_view line) {
    if (line.starts_with("HTTP/")) codes.push_back(session.ResponseCode());
    return true;
  });
  EXPECT_EQ(session.Get().status_code, 200);
  EXPECT_EQ(codes, (std::vector<long>{302, 200}));
}

TEST(SessionErrors, ShutdownConnectionEndsATransferWaitingForAnswer) {
  SilentListener listener;
  http::Session session;
  EXPECT_FALSE(session.ShutdownConnection());  // nothing open yet
  session.SetUrl(listener.Url());
  auto transfer = std::async(std::launch::async, [&] { return session.Get(); });
  EXPECT_EQ(transfer.wait_for(200ms), std::future_status::timeout);
  EXPECT_TRUE(session.ShutdownConnection());
  ASSERT_EQ(transfer.wait_for(5s), std::future_status::ready);
  EXPECT_NE(transfer.get().error.code, http::ErrorCode::Ok);
}

// libcurl closed the refused connection's socket: its number is free for
// reuse elsewhere, so an abort now must leave it alone.
TEST(SessionErrors, ShutdownConnectionLeavesASocketLibcurlClosed) {
  http::Session session;
  session.SetUrl("http://127.0.0.1:" + std::to_string(test::RefusingPort()) + "/");
  ASSERT_EQ(session.Get().error.code, http::ErrorCode::ConnectionFailure);
  EXPECT_FALSE(session.ShutdownConnection());
}

TEST(MaskUrlCredentials, HidesUserinfoOnly) {
  EXPECT_EQ(http::MaskUrlCredentials("http://user:secret@host:1/a@b"), "http://***@host:1/a@b");
  EXPECT_EQ(http::MaskUrlCredentials("http://host/path?x=a@b"), "http://host/path?x=a@b");
  EXPECT_EQ(http::MaskUrlCredentials("https://u@h"), "https://***@h");
  EXPECT_EQ(http::MaskUrlCredentials("http://user:secret@[::1]:8888/api"),
            "http://***@[::1]:8888/api");
  EXPECT_EQ(http::MaskUrlCredentials("http://user:secret@[::1]"), "http://***@[::1]");
  EXPECT_EQ(http::MaskUrlCredentials("http://[fe80::1%25eth0]:8888/a@b"),
            "http://[fe80::1%25eth0]:8888/a@b");
}

}  // namespace
