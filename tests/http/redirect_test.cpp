// A redirect chain as the session follows it: what each hop is sent, what the
// caller sees of the chain, and how the chain ends.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host_kit/loopback_sockets.h"
#include "http/session.h"
#include "support/http_server.h"

namespace {

using namespace std::chrono_literals;

const std::string kApiKey = "key-never-elsewhere";
const std::string kBearer = "Bearer token-never-elsewhere";

// What one request brought along that only the configured server may see.
struct Seen {
  std::string path;
  std::string authorization;
  std::string api_key;
};

// A loopback server that answers each path of its redirect table with a 302
// to that location (and a body of its own, which no caller may get), any other
// path with "final <path>", and notes every request.
class RecordingServer {
 public:
  RecordingServer() {
    server_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      seen_.push_back(
          {req.path, req.get_header_value("Authorization"), req.get_header_value("X-Api-Key")});
      const auto redirect = redirects_.find(req.path);
      if (redirect == redirects_.end()) {
        res.set_content("final " + req.path, "text/plain");
        return;
      }
      res.status = 302;
      if (!redirect->second.empty()) res.set_header("Location", redirect->second);
      res.set_content("redirect body of " + req.path, "text/plain");
    });
    server_.Start();
  }

  // An empty location answers 302 without a Location header.
  void Redirect(const std::string& path, const std::string& location) {
    std::lock_guard lock(mutex_);
    redirects_[path] = location;
  }
  std::vector<Seen> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(seen_, {});
  }
  int port() const { return server_.port(); }
  std::string Url() const { return server_.Url(); }

 private:
  test::HttpServer server_;
  std::mutex mutex_;
  std::map<std::string, std::string> redirects_;
  std::vector<Seen> seen_;
};

std::string Replace(std::string text, std::string_view placeholder, const std::string& value) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at + value.size())) {
    text.replace(at, placeholder.size(), value);
  }
  return text;
}

class RedirectTest : public ::testing::Test {
 protected:
  // The location with {A} and {B} standing for the two servers' ports.
  std::string Expand(const std::string& location) const {
    return Replace(Replace(location, "{A}", std::to_string(a_.port())), "{B}",
                   std::to_string(b_.port()));
  }
  RecordingServer& ServerOf(char name) { return name == 'A' ? a_ : b_; }

  RecordingServer a_;  // the configured server
  RecordingServer b_;  // another server on loopback
};

// One request of a chain: where it arrives, what it answers and whether it
// goes to the configured server's origin.
struct Hop {
  char server;  // 'A' or 'B'
  std::string path;
  std::string location;  // empty: the final answer
  bool origin;
};

struct ChainCase {
  const char* name;
  std::vector<Hop> hops;  // the first one is the configured URL
};

// How the settings can carry secrets, and how each arrives at the server.
struct SecretCase {
  const char* name;
  http::RequestOptions options;
  bool userinfo;  // the configured URL carries "urluser:urlpass@"
  std::string authorization;
};

TEST_F(RedirectTest, OnlyTheConfiguredOriginGetsTheHeadersAndCredentials) {
  const ChainCase chains[] = {
      {"OtherPortAndBack",
       {{'A', "/p1", "http://127.0.0.1:{B}/p2", true},
        {'B', "/p2", "http://127.0.0.1:{A}/p3", false},
        {'A', "/p3", "", true}}},
      // Same server, but another name for it: another origin.
      {"OtherNameSamePort",
       {{'A', "/n1", "http://localhost:{A}/n2", true},
        {'A', "/n2", "http://127.0.0.1:{A}/n3", false},
        {'A', "/n3", "", true}}},
      // A relative location resolves against the foreign hop, not the origin.
      {"SchemeRelativeThenRelativeElsewhere",
       {{'A', "/s1", "//127.0.0.1:{B}/s2", true},
        {'B', "/s2", "/s3", false},
        {'B', "/s3", "http://127.0.0.1:{A}/s4", false},
        {'A', "/s4", "", true}}},
      {"SameOriginSpelledOtherwise",
       {{'A', "/o1", "/o2", true},
        {'A', "/o2", "HTTP://127.0.0.1:{A}/o3", true},
        {'A', "/o3", "", true}}},
  };
  const SecretCase secrets[] = {
      {"HeadersWithAuthorization",
       {.headers = {{"X-Api-Key", kApiKey}, {"Authorization", kBearer}}},
       false,
       kBearer},
      {"BasicAuth",
       {.basic_auth = {{"user", "pass"}}, .headers = {{"X-Api-Key", kApiKey}}},
       false,
       "Basic dXNlcjpwYXNz"},
      {"UserinfoInTheUrl",
       {.headers = {{"X-Api-Key", kApiKey}}},
       true,
       "Basic dXJsdXNlcjp1cmxwYXNz"},
  };

  for (const auto& chain : chains) {
    for (const auto& secret : secrets) {
      SCOPED_TRACE(std::string(chain.name) + " with " + secret.name);
      for (const auto& hop : chain.hops) {
        if (!hop.location.empty()) ServerOf(hop.server).Redirect(hop.path, Expand(hop.location));
      }
      http::Session session;
      session.SetUrl((secret.userinfo ? "http://urluser:urlpass@127.0.0.1:" : "http://127.0.0.1:") +
                     std::to_string(a_.port()) + chain.hops.front().path);
      session.SetRequestOptions(secret.options);
      std::vector<std::string> status_lines;
      session.SetHeaderCallback([&](std::string_view line) {
        if (line.starts_with("HTTP/")) status_lines.push_back(std::string(line.substr(0, 12)));
        return true;
      });
      const auto response = session.Get();

      ASSERT_EQ(response.error.code, http::ErrorCode::Ok) << response.error.message;
      EXPECT_EQ(response.status_code, 200);
      EXPECT_EQ(response.text, "final " + chain.hops.back().path);
      std::vector<std::string> expected_lines(chain.hops.size() - 1, "HTTP/1.1 302");
      expected_lines.push_back("HTTP/1.1 200");
      EXPECT_EQ(status_lines, expected_lines);

      std::map<char, std::vector<Seen>> seen{{'A', a_.Take()}, {'B', b_.Take()}};
      std::map<char, std::size_t> next{{'A', 0}, {'B', 0}};
      for (const auto& hop : chain.hops) {
        auto& requests = seen[hop.server];
        ASSERT_LT(next[hop.server], requests.size()) << hop.path << " never arrived";
        const Seen& got = requests[next[hop.server]++];
        EXPECT_EQ(got.path, hop.path);
        EXPECT_EQ(got.api_key, hop.origin ? kApiKey : "") << hop.path;
        EXPECT_EQ(got.authorization, hop.origin ? secret.authorization : "") << hop.path;
      }
      EXPECT_EQ(next['A'], seen['A'].size());
      EXPECT_EQ(next['B'], seen['B'].size());
    }
  }
}

// Every hop goes through the proxy, the foreign one too, and only the
// origin's hops carry the secrets; the proxy resolves the names.
TEST_F(RedirectTest, EachHopGoesThroughTheProxy) {
  a_.Redirect("http://velkaro.invalid/start", "http://elsewhere.invalid/next");
  a_.Redirect("http://elsewhere.invalid/next", "http://velkaro.invalid/end");
  http::Session session;
  session.SetUrl("http://velkaro.invalid/start");
  session.SetRequestOptions({.proxy = a_.Url(), .headers = {{"X-Api-Key", kApiKey}}});
  const auto response = session.Get();
  ASSERT_EQ(response.error.code, http::ErrorCode::Ok) << response.error.message;
  EXPECT_EQ(response.text, "final http://velkaro.invalid/end");
  const auto seen = a_.Take();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].api_key, kApiKey);
  EXPECT_EQ(seen[1].path, "http://elsewhere.invalid/next");
  EXPECT_EQ(seen[1].api_key, "");
  EXPECT_EQ(seen[2].api_key, kApiKey);
}

TEST_F(RedirectTest, ChainEndsAsTheCallersExpect) {
  const int refusing = test::RefusingPort();
  struct Case {
    const char* name;
    std::string location;  // of A's /start
    http::ErrorCode code;
    long status;
    std::string text;
    bool connected;
  };
  const Case cases[] = {
      // A 3xx without a Location is the answer itself, body and all.
      {"NoLocation", "", http::ErrorCode::Ok, 302, "redirect body of /start", true},
      // The status stays the last one heard; the chain did connect.
      {"RefusedHop", "http://127.0.0.1:" + std::to_string(refusing) + "/",
       http::ErrorCode::ConnectionFailure, 302, "", true},
      // Only http and https are followed: B is never asked.
      {"FtpTarget", "ftp://127.0.0.1:{B}/file", http::ErrorCode::UnsupportedProtocol, 302, "",
       true},
      {"FileTarget", "file:///etc/hostname", http::ErrorCode::UnsupportedProtocol, 302, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    a_.Redirect("/start", Expand(c.location));
    http::Session session;
    session.SetUrl(a_.Url() + "/start");
    // Bounds a target that would be tried as something else than HTTP.
    session.SetDeadline(std::chrono::steady_clock::now() + 5s);
    const auto response = session.Get();
    EXPECT_EQ(response.error.code, c.code) << response.error.message;
    EXPECT_EQ(response.status_code, c.status);
    EXPECT_EQ(response.text, c.text);
    EXPECT_EQ(response.connected, c.connected);
    EXPECT_EQ(a_.Take().size(), 1u);
    EXPECT_TRUE(b_.Take().empty());
  }
}

TEST_F(RedirectTest, ALoopEndsAfterFiftyRedirectsWithLibcurlsMessage) {
  a_.Redirect("/loop", "/loop");
  http::Session session;
  session.SetUrl(a_.Url() + "/loop");
  int requests_sent = 0;
  session.SetConnectedCallback([&] { ++requests_sent; });
  const auto response = session.Get();
  EXPECT_EQ(response.error.code, http::ErrorCode::InternalError);
  EXPECT_EQ(response.error.message, "Maximum (50) redirects followed");
  EXPECT_FALSE(response.error.transient);
  EXPECT_EQ(response.status_code, 302);
  EXPECT_TRUE(response.text.empty());
  EXPECT_EQ(a_.Take().size(), 51u);  // the request and its fifty redirects
  EXPECT_EQ(requests_sent, 51);
}

// The deadline bounds the chain: hops that each take a while still end it in
// time, however many redirects are left.
TEST(RedirectChain, TheDeadlineBoundsTheWholeChain) {
  test::HttpServer server;
  std::atomic<int> hops{0};
  server.server().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    ++hops;
    std::this_thread::sleep_for(100ms);  // a slow server, not a synchronisation
    res.set_redirect("/slow");
  });
  server.Start();
  http::Session session;
  session.SetUrl(server.Url() + "/slow");
  session.SetDeadline(std::chrono::steady_clock::now() + 700ms);
  const auto response = session.Get();
  EXPECT_EQ(response.error.code, http::ErrorCode::OperationTimedOut) << response.error.message;
  EXPECT_TRUE(response.error.transient);
  EXPECT_LT(hops.load(), 20);
}

// Another thread ends the chain while its second hop waits for an answer.
TEST_F(RedirectTest, CancelOrShutdownEndsALaterHop) {
  for (const bool shutdown : {false, true}) {
    SCOPED_TRACE(shutdown ? "ShutdownConnection" : "Cancel");
    host_kit::SilentListener silent;
    a_.Redirect("/to-silent", silent.Url() + "/");
    http::Session session;
    session.SetUrl(a_.Url() + "/to-silent");
    std::promise<void> second_hop_sent;
    int requests_sent = 0;
    session.SetConnectedCallback([&] {
      if (++requests_sent == 2) second_hop_sent.set_value();
    });
    auto transfer = std::async(std::launch::async, [&] { return session.Get(); });
    ASSERT_EQ(second_hop_sent.get_future().wait_for(5s), std::future_status::ready);
    EXPECT_EQ(transfer.wait_for(200ms), std::future_status::timeout);
    if (shutdown) {
      EXPECT_TRUE(session.ShutdownConnection());
    } else {
      session.Cancel();
    }
    ASSERT_EQ(transfer.wait_for(5s), std::future_status::ready);
    const auto response = transfer.get();
    if (shutdown) {
      EXPECT_NE(response.error.code, http::ErrorCode::Ok);
    } else {
      EXPECT_EQ(response.error.code, http::ErrorCode::RequestCancelled);
    }
    a_.Take();
  }
}

// With a write callback, as the stream loader has: a redirect's body never
// reaches it, the final body does, and the size bound counts the final only.
TEST_F(RedirectTest, OnlyTheFinalBodyReachesTheWriteCallback) {
  b_.Redirect("/w2", Expand("http://127.0.0.1:{A}/w3"));
  a_.Redirect("/w1", Expand("http://127.0.0.1:{B}/w2"));
  http::Session session;
  session.SetUrl(a_.Url() + "/w1");
  std::string written;
  session.SetWriteCallback([&](std::string_view data) {
    written += data;
    return true;
  });
  const auto response = session.Get();
  EXPECT_EQ(response.error.code, http::ErrorCode::Ok) << response.error.message;
  EXPECT_EQ(written, "final /w3");
  EXPECT_TRUE(response.text.empty());

  http::Session bounded;
  bounded.SetUrl(a_.Url() + "/w1");
  bounded.SetMaxBodySize(std::string_view("final /w3").size());
  const auto within = bounded.Get();
  EXPECT_EQ(within.error.code, http::ErrorCode::Ok) << within.error.message;
  EXPECT_EQ(within.text, "final /w3");
}

}  // namespace
