/*
 * Runs the simulator's live streams over loopback HTTP and checks how they deliver, refuse, pace,
 * stall and end. ReadStream plays the client: it passes each received piece to a StreamVerifier
 * and returns a plain StreamResult, so it can run on a helper thread while the test thread makes
 * the assertions. Where a test needs the server in a certain state, it polls the server through
 * Eventually before it acts. Tests that time Stop do so only after such a wait, since otherwise
 * Stop could run before the stream or request exists.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "sim_test_fixture.h"
#include "velkaro_sim/sim_server.h"
#include "velkaro_sim/stream_pattern.h"

namespace velkaro_sim {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::int64_t kBsId = 400101;  // service 101
// Above the 32-bit limit of 4,294,967,295, so an id cut to 32 bits would miss this channel.
constexpr std::int64_t kLargeId = 6500100110;

struct StreamResult {
  int status = 0;
  std::string content_type;
  bool ended_cleanly = false;  // the body ended with its terminator, the client did not cancel
  std::uint64_t bytes = 0;
  std::string mismatch;  // empty when the bytes matched the channel's pattern
  std::string bytes_seen;
};

struct ReadOptions {
  std::uint64_t cancel_after = UINT64_MAX;
  std::chrono::milliseconds read_timeout{30000};
  bool keep_bytes = false;
};

StreamResult ReadStream(const std::string& base_url, const std::string& target,
                        std::uint16_t program, ReadOptions options = {}) {
  httplib::Client client(base_url);
  client.set_read_timeout(options.read_timeout);
  StreamVerifier verifier(program);
  StreamResult result;
  const auto res = client.Get(
      target.c_str(),
      [&](const httplib::Response& response) {
        result.status = response.status;
        result.content_type = response.get_header_value("Content-Type");
        return true;
      },
      [&](const char* data, std::size_t size) {
        verifier.Feed(reinterpret_cast<const std::uint8_t*>(data), size);
        if (options.keep_bytes) result.bytes_seen.append(data, size);
        // False cancels the transfer. The comparison comes after a whole piece is taken in, so the
        // total can pass cancel_after.
        return verifier.bytes() < options.cancel_after;
      });
  // False after a cancel, a read timeout or a connection cut before the terminator; a status such
  // as 404 alone does not make it false.
  result.ended_cleanly = static_cast<bool>(res);
  result.bytes = verifier.bytes();
  result.mismatch = verifier.error();
  return result;
}

std::string LivePath(std::int64_t id, const char* format = "m2ts") {
  return "/api/streams/live/" + std::to_string(id) + "/" + format + "?mode=0";
}

// Waits for a condition the server reaches on its own threads, with a generous bound.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto deadline = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class SimStream : public SimServerTest {};

TEST_F(SimStream, CloseAfterGivesExactlyThatManyPatternBytesInBothGenerations) {
  Options options;
  options.rate_bytes_per_second = 0;
  // Not a multiple of 188: the stream must stop 85 bytes into a packet, after 15,957 whole ones.
  options.close_after_bytes = 3'000'001;
  Start(options);
  std::uint64_t total = 0;
  for (const auto& [id, program] :
       {std::pair{kBsId, std::uint16_t{101}}, std::pair{kLargeId, std::uint16_t{110}}}) {
    for (const char* format : {"mpegts", "m2ts"}) {
      const StreamResult r = ReadStream(server_->base_url(), LivePath(id, format), program);
      EXPECT_EQ(r.status, 200);
      EXPECT_EQ(r.content_type, "video/mp2t");
      EXPECT_TRUE(r.ended_cleanly);
      EXPECT_EQ(r.bytes, 3'000'001u) << id << format;
      EXPECT_EQ(r.mismatch, "") << id << format;
      total += r.bytes;
    }
  }
  EXPECT_EQ(server_->StreamBytesSent(), total);
  // The client has the terminator before the server's response object is gone.
  EXPECT_TRUE(Eventually([&] { return server_->ActiveStreams() == 0; }));
}

TEST_F(SimStream, RefusesUnknownChannelsBadModesAndDisabledStreaming) {
  Options options;
  // The key has no query, yet it applies to the request LivePath makes with ?mode=0.
  options.status_by_path = {{"/api/streams/live/400103/m2ts", 503}};
  Server server(options);
  ASSERT_TRUE(server.Start());
  Options disabled_options;
  disabled_options.enable_live_streaming = false;
  Server disabled(disabled_options);
  ASSERT_TRUE(disabled.Start());
  struct Case {
    const Server& server;
    std::string target;
    int status;
  };
  // The twenty-digit id is beyond 64 bits and must give 404 like an unknown channel, while a
  // missing or non-numeric mode gives 400.
  for (const Case& c :
       {Case{server, LivePath(12345), 404}, Case{server, LivePath(-1), 404},
        Case{server, "/api/streams/live/abc/m2ts?mode=0", 404},
        Case{server, "/api/streams/live/99999999999999999999/m2ts?mode=0", 404},
        Case{server, "/api/streams/live/400101/m2ts", 400},
        Case{server, "/api/streams/live/400101/m2ts?mode=x", 400},
        Case{server, LivePath(400103), 503}, Case{disabled, LivePath(kBsId), 403}}) {
    httplib::Client client(c.server.base_url());
    const auto res = client.Get(c.target.c_str());
    ASSERT_TRUE(res) << c.target;
    EXPECT_EQ(res->status, c.status) << c.target;
    EXPECT_EQ(nlohmann::json::parse(res->body).at("code"), c.status) << c.target;
  }
  EXPECT_EQ(server.StreamBytesSent(), 0u);
}

TEST_F(SimStream, PacedStreamDoesNotRunAhead) {
  Options options;
  options.rate_bytes_per_second = 1'000'000;
  Start(options);
  const auto start = Clock::now();
  ReadOptions read;
  // 600,000 bytes at 1,000,000 a second take 0.6 s; the bound of 0.45 s leaves room for 150,000
  // bytes sent ahead.
  read.cancel_after = 600'000;
  const StreamResult r = ReadStream(server_->base_url(), LivePath(kBsId), 101, read);
  // Only a lower bound: a slow machine may deliver late, but never early.
  EXPECT_GE(Seconds(Clock::now() - start), 0.45);
  EXPECT_GE(r.bytes, 600'000u);
  EXPECT_EQ(r.mismatch, "");
}

TEST_F(SimStream, StopEndsStalledStreamsDelayedRequestsAndIdleConnectionsPromptly) {
  Options options;
  options.rate_bytes_per_second = 0;
  options.stall_after_bytes = 300'000;
  Start(options);
  StreamResult stalled;
  std::thread reader([&] { stalled = ReadStream(server_->base_url(), LivePath(kBsId), 101); });
  // Stays in scope until after Stop, so that an open connection with no request on it is there to
  // be closed.
  httplib::Client idle(server_->base_url());
  idle.set_keep_alive(true);
  ASSERT_TRUE(idle.Get("/api/config"));
  // The exact count shows that the stream has reached its stall before Stop is called.
  ASSERT_TRUE(Eventually([&] { return server_->StreamBytesSent() == 300'000; }));
  EXPECT_EQ(server_->ActiveStreams(), 1);

  const auto start = Clock::now();
  server_->Stop();
  EXPECT_LT(Seconds(Clock::now() - start), 2.0);
  reader.join();
  EXPECT_EQ(stalled.status, 200);
  EXPECT_EQ(stalled.bytes, 300'000u);
  EXPECT_EQ(stalled.mismatch, "");
  // A stopped stream gets no terminator, which lets a client tell it from one ended by
  // close_after_bytes.
  EXPECT_FALSE(stalled.ended_cleanly);
  EXPECT_EQ(server_->ActiveStreams(), 0);
}

TEST_F(SimStream, StopEndsAStreamWhoseClientStoppedReading) {
  Options options;
  options.rate_bytes_per_second = 0;
  Start(options);
  std::promise<void> stopped;
  std::shared_future<void> stopped_future = stopped.get_future().share();
  std::thread reader([&] {
    httplib::Client client(server_->base_url());
    client.Get(LivePath(kBsId).c_str(), [&](const char*, std::size_t) {
      stopped_future.wait();  // the client's socket buffers fill and the server's send blocks
      return false;
    });
  });
  // Enough to fill the loopback socket buffers of both ends.
  ASSERT_TRUE(Eventually([&] {
    // A count above zero that stands still for 200 ms means the send is blocked, not that the
    // stream has yet to start.
    const std::uint64_t before = server_->StreamBytesSent();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return before > 0 && server_->StreamBytesSent() == before;
  }));
  const auto start = Clock::now();
  server_->Stop();
  EXPECT_LT(Seconds(Clock::now() - start), 2.0);
  // Only now may the client go on: released before Stop, it would cancel and end the stream
  // itself; left waiting, it would hang the join.
  stopped.set_value();
  reader.join();
  EXPECT_EQ(server_->ActiveStreams(), 0);
}

TEST_F(SimStream, StopInterruptsTheDelayBeforeStatus) {
  Options options;
  options.delay_before_status = std::chrono::seconds(60);
  Start(options);
  std::thread client([&] { httplib::Client(server_->base_url()).Get("/api/config"); });
  // The request is listed while its 60 s delay still runs, so Stop is called in the middle of it.
  ASSERT_TRUE(Eventually([&] { return server_->Requests().size() == 1; }));
  const auto start = Clock::now();
  server_->Stop();
  EXPECT_LT(Seconds(Clock::now() - start), 2.0);
  client.join();
}

TEST_F(SimStream, AClientThatLeavesEndsItsStream) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> stall_after;
    ReadOptions read;
  };
  ReadOptions cancel;
  cancel.cancel_after = 2'000'000;
  ReadOptions time_out;
  time_out.read_timeout = std::chrono::milliseconds(300);
  for (const Case& c : {Case{"cancelled", std::nullopt, cancel},
                        Case{"timed out while stalled", 100'000, time_out}}) {
    Options options;
    options.rate_bytes_per_second = 0;
    options.stall_after_bytes = c.stall_after;
    Server server(options);
    ASSERT_TRUE(server.Start());
    const StreamResult r = ReadStream(server.base_url(), LivePath(kBsId), 101, c.read);
    EXPECT_FALSE(r.ended_cleanly) << c.name;
    EXPECT_EQ(r.mismatch, "") << c.name;
    // In the stalled case the server has no more data to send, so it has to notice the client's
    // departure without a failing write.
    EXPECT_TRUE(Eventually([&] { return server.ActiveStreams() == 0; })) << c.name;
  }
}

TEST_F(SimStream, ManyConcurrentStreamsAllComplete) {
  constexpr int kStreams = 40;
  Options options;
  options.rate_bytes_per_second = 4'000'000;
  options.close_after_bytes = 200'000;
  Start(options);
  // Sized up front: each thread writes its own element, and the vector must not reallocate
  // meanwhile.
  std::vector<StreamResult> results(kStreams);
  std::vector<std::thread> readers;
  for (int i = 0; i < kStreams; ++i) {
    readers.emplace_back(
        [&, i] { results[i] = ReadStream(server_->base_url(), LivePath(kBsId), 101); });
  }
  for (std::thread& t : readers) t.join();
  for (const StreamResult& r : results) {
    EXPECT_TRUE(r.ended_cleanly);
    EXPECT_EQ(r.bytes, 200'000u);
    EXPECT_EQ(r.mismatch, "");
  }
}

TEST_F(SimStream, TsFileIsServedInALoop) {
  const std::string path = ::testing::TempDir() + "velkaro_sim_loop.ts";
  std::string file;
  // The values repeat every 256 bytes but the file has 1000, so the jump at the wrap, from 84 back
  // to 3, shows in the bytes.
  for (int i = 0; i < 1000; ++i) file += static_cast<char>(i * 7 + 3);
  // The temporary closes the file at the end of this statement, so it is complete before the
  // server starts.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
  Options options;
  options.ts_file = path;
  options.rate_bytes_per_second = 0;
  options.close_after_bytes = 2500;
  Start(options);
  ReadOptions read;
  // The file does not follow the channel pattern, so the bytes themselves are compared and the
  // verifier's mismatch is left unread.
  read.keep_bytes = true;
  const StreamResult r = ReadStream(server_->base_url(), LivePath(kBsId), 101, read);
  EXPECT_EQ(r.bytes_seen, file + file + file.substr(0, 500));
  // Removed before the next check, which needs the path to be gone so that Start fails.
  std::remove(path.c_str());

  Server missing(options);
  EXPECT_FALSE(missing.Start());
}

}  // namespace
}  // namespace velkaro_sim
