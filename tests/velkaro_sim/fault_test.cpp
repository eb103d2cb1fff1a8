// Stream faults for clients that ask again: a schedule of faults per stream request, a reset
// after N bytes, and a restart on the same port. libcurl is the client, as in the driver, so a
// reset shows as the receive error the driver will see.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim_test_fixture.h"
#include "velkaro_sim/sim_server.h"
#include "velkaro_sim/stream_pattern.h"

namespace velkaro_sim {
namespace {

constexpr std::int64_t kBsId = 400101;  // service 101
constexpr std::uint16_t kBsProgram = 101;

std::string LivePath(std::int64_t id) {
  return "/api/streams/live/" + std::to_string(id) + "/m2ts?mode=0";
}

struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::uint64_t bytes = 0;
  std::string mismatch;  // empty while the body is the pattern from offset 0
  std::string error_body;
};

struct FetchOptions {
  std::uint64_t cancel_after = UINT64_MAX;
  long timeout_ms = 30'000;
  // Called with the bytes so far before each piece is taken; may block to hold the client back.
  std::function<void(std::uint64_t)> before_piece;
};

// One GET with libcurl; a live-stream body is checked against the pattern as it arrives.
Fetched Fetch(const std::string& url, FetchOptions options = {}) {
  struct Context {
    StreamVerifier verifier{kBsProgram};
    const FetchOptions* options;
    CURL* curl;
    std::string body;
  };
  CURL* curl = curl_easy_init();
  Context context{StreamVerifier(kBsProgram), &options, curl, {}};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.timeout_ms);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &context);
  curl_easy_setopt(
      curl, CURLOPT_WRITEFUNCTION, +[](char* data, std::size_t, std::size_t size, void* user) {
        auto& c = *static_cast<Context*>(user);
        long status = 0;
        curl_easy_getinfo(c.curl, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) {
          c.body.append(data, size);
          return size;
        }
        if (c.options->before_piece) c.options->before_piece(c.verifier.bytes());
        c.verifier.Feed(reinterpret_cast<const std::uint8_t*>(data), size);
        return c.verifier.bytes() < c.options->cancel_after ? size : 0;
      });
  Fetched result;
  result.code = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_easy_cleanup(curl);
  result.bytes = context.verifier.bytes();
  result.mismatch = context.verifier.error();
  result.error_body = context.body;
  return result;
}

class SimFaults : public SimServerTest {};

TEST_F(SimFaults, ScheduleDecidesEachStreamRequestInTurnThenTheLimitsForEveryStream) {
  Options options;
  options.rate_bytes_per_second = 0;
  options.close_after_bytes = 50'000;  // for the requests after the schedule
  options.stream_faults = {StreamFault::ResetAfter(1'000'003), StreamFault::Busy(),
                           StreamFault::CloseAfter(250'000), StreamFault::StallAfter(30'000),
                           StreamFault::None()};
  Start(options);
  struct Case {
    const char* name;
    std::string path;
    CURLcode code;
    long status;
    std::uint64_t bytes;
    FetchOptions fetch;
  };
  FetchOptions short_timeout;
  short_timeout.timeout_ms = 400;
  FetchOptions cancel;
  cancel.cancel_after = 2'000'000;
  const Case cases[] = {
      {"reset", LivePath(kBsId), CURLE_RECV_ERROR, 200, 1'000'003, {}},
      {"unknown channel takes no entry", LivePath(12345), CURLE_OK, 404, 0, {}},
      {"busy", LivePath(kBsId), CURLE_OK, 503, 0, {}},
      {"clean end", LivePath(kBsId), CURLE_OK, 200, 250'000, {}},
      {"stall", LivePath(kBsId), CURLE_OPERATION_TIMEDOUT, 200, 30'000, short_timeout},
      {"none streams past every limit", LivePath(kBsId), CURLE_WRITE_ERROR, 200, 0, cancel},
      {"after the schedule", LivePath(kBsId), CURLE_OK, 200, 50'000, {}},
  };
  for (const Case& c : cases) {
    const Fetched f = Fetch(server_->base_url() + c.path, c.fetch);
    EXPECT_EQ(f.code, c.code) << c.name << ": " << curl_easy_strerror(f.code);
    EXPECT_EQ(f.status, c.status) << c.name;
    if (c.fetch.cancel_after != UINT64_MAX) {
      EXPECT_GE(f.bytes, c.fetch.cancel_after) << c.name;
    } else {
      EXPECT_EQ(f.bytes, c.bytes) << c.name;
    }
    EXPECT_EQ(f.mismatch, "") << c.name;
    if (c.status != 200) {
      EXPECT_EQ(nlohmann::json::parse(f.error_body).at("code"), c.status) << c.name;
    }
  }
  EXPECT_EQ(server_->StreamRequests(), std::size(cases));
}

TEST_F(SimFaults, ResetComesOnlyOnceTheClientHasExactlyNBytes) {
  struct Case {
    const char* name;
    std::uint64_t reset_after;
    double rate;
    bool client_pauses;  // the server's last bytes wait in its send buffer when it resets
  };
  for (const Case& c : {Case{"right after the status line", 0, 0, false},
                        Case{"inside the first packet", 187, 2'000'000, false},
                        Case{"mid-packet, unlimited rate", 3'000'001, 0, false},
                        Case{"behind a client that paused", 8'000'000, 0, true}}) {
    Options options;
    options.rate_bytes_per_second = c.rate;
    options.reset_after_bytes = c.reset_after;
    Server server(options);
    ASSERT_TRUE(server.Start());
    FetchOptions fetch;
    if (c.client_pauses) {
      fetch.before_piece = [](std::uint64_t so_far) {
        if (so_far == 0) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      };
    }
    for (int connection = 0; connection < 2; ++connection) {
      const Fetched f = Fetch(server.base_url() + LivePath(kBsId), fetch);
      EXPECT_EQ(f.code, CURLE_RECV_ERROR) << c.name << ": " << curl_easy_strerror(f.code);
      EXPECT_EQ(f.status, 200) << c.name;
      EXPECT_EQ(f.bytes, c.reset_after) << c.name;
      EXPECT_EQ(f.mismatch, "") << c.name;
    }
  }
}

// A client that has taken part of a stream and then holds on without reading, until destroyed.
class HeldStream {
 public:
  explicit HeldStream(const std::string& url) {
    thread_ = std::thread([this, url] {
      FetchOptions fetch;
      fetch.cancel_after = 2'000'000;
      fetch.before_piece = [this, signalled = false](std::uint64_t so_far) mutable {
        if (so_far < 500'000 || signalled) return;
        signalled = true;
        streaming_.set_value();
        released_.wait();
      };
      Fetch(url, fetch);
    });
  }
  ~HeldStream() {
    release_.set_value();
    thread_.join();
  }
  bool WaitStreaming() {
    return streaming_future_.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }

 private:
  std::promise<void> streaming_, release_;
  std::future<void> streaming_future_ = streaming_.get_future();
  std::shared_future<void> released_ = release_.get_future().share();
  std::thread thread_;
};

TEST_F(SimFaults, RestartOnTheSamePortServesAFreshStreamAtOnce) {
  Options options;
  options.rate_bytes_per_second = 0;
  Start(options);
  const int port = server_->port();
  const std::string url = server_->base_url() + LivePath(kBsId);

  // A client still holds its stream when the server goes down; it has not noticed yet.
  HeldStream held(url);
  ASSERT_TRUE(held.WaitStreaming());
  EXPECT_TRUE(server_->WaitForStreamRequests(1, std::chrono::seconds(1)));
  server_->Stop();

  ASSERT_TRUE(server_->Start("127.0.0.1", port));
  FetchOptions cancel;
  cancel.cancel_after = 1'000'000;
  const Fetched fresh = Fetch(url, cancel);
  EXPECT_EQ(fresh.status, 200);
  EXPECT_GE(fresh.bytes, 1'000'000u);
  EXPECT_EQ(fresh.mismatch, "");  // from offset 0 again
  EXPECT_EQ(server_->StreamRequests(), 2u);
  EXPECT_FALSE(server_->WaitForStreamRequests(3, std::chrono::milliseconds(50)));

  // A second server may take the port once this one has stopped, never while it listens.
  Server other(options);
  EXPECT_FALSE(other.Start("127.0.0.1", port));
  server_->Stop();
  Server another(options);
  ASSERT_TRUE(another.Start("127.0.0.1", port));
  EXPECT_EQ(Fetch(url, cancel).mismatch, "");
}

}  // namespace
}  // namespace velkaro_sim
