// CloseTuner latency in each state of the loader, from the call to its return.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <iostream>
#include <thread>

#include "velkaro_bench/bench_channel.h"
#include "velkaro_bench/driver_host.h"
#include "velkaro_bench/fake_stream_server.h"
#include "velkaro_bench/process_stats.h"
#include "velkaro_bench/sections.h"
#include "velkaro_sim/sim_server.h"

namespace bench {
namespace {

// Polls `ready` until true or two seconds passed.
bool PollUntil(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// The writer has filled all ten blocks and its ready count stands still.
bool WaitForFullBuffer(IBonDriver2& driver) {
  const DWORD full = static_cast<DWORD>((kMaxBlocks - 1) * kBlockSize + 1);
  if (!PollUntil([&] { return driver.GetReadyCount() >= full; })) return false;
  DWORD before = driver.GetReadyCount();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const DWORD now = driver.GetReadyCount();
    if (now == before) return true;
    before = now;
  }
}

// The driver is in its pause between two attempts: the broken transfer's
// bytes are all out, GetTsStream still answers TRUE (a failed stream answers
// FALSE) with nothing, some 100 ms passed since the reset, and no new request
// came. `streams` counts the resets so far, this one included.
bool ReachReconnectWait(IBonDriver2& driver, FakeStreamServer& fake, std::size_t streams) {
  const auto reset = fake.WaitForResets(streams, 2000);
  if (!reset) return false;
  const auto settled = *reset + std::chrono::milliseconds(100);
  const auto deadline = *reset + std::chrono::seconds(2);
  for (;;) {
    BYTE* data = nullptr;
    DWORD size = 0;
    DWORD remain = 0;
    if (!driver.GetTsStream(&data, &size, &remain)) return false;
    const auto now = std::chrono::steady_clock::now();
    if (size == 0 && now >= settled && driver.GetReadyCount() == 0) break;
    if (now > deadline) return false;
    if (size == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return fake.Requests() == streams;
}

// Settings lines that make the driver reconnect, with a pause far longer than
// the measurement.
constexpr char kSlowReconnect[] = "reconnect:\n  maxAttempts: 5\n  intervalMs: 60000\n";

// A plain socket that read a stream at full speed, so that the kernel grew its
// receive buffer as it does for the driver's connection, and then stopped
// reading, as the driver's connection does while its writer is blocked: how
// long close() takes to free what the kernel queued for it. The floor under
// the full-buffer state's figure.
struct QueuedClose {
  double ms = 0;
  double queued_bytes = 0;
};

std::optional<QueuedClose> CloseWithUnreadQueue(int port) {
  constexpr std::uint64_t kReadFirst = 64ull << 20;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const std::string request = "GET " + LivePath(1) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    close(fd);
    return std::nullopt;
  }
  std::vector<char> buffer(128 * 1024);
  std::uint64_t read_bytes = 0;
  while (read_bytes < kReadFirst) {
    const ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    read_bytes += static_cast<std::uint64_t>(got);
  }
  int before = -1;
  int queued = 0;
  for (int i = 0; i < 1000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (ioctl(fd, FIONREAD, &queued) != 0) break;
    if (queued == before) break;
    before = queued;
  }
  const auto start = std::chrono::steady_clock::now();
  close(fd);
  return QueuedClose{SecondsSince(start) * 1000, static_cast<double>(queued)};
}

struct StateCase {
  std::string name;
  std::string how;
  double rate;                   // simulator rate, 0 unlimited
  std::optional<FakeMode> fake;  // the stream server taken over by a fake
  std::string settings = "";     // extra settings lines
};

}  // namespace

void MeasureAbortLatency(const Context& context, Report& report) {
  const std::vector<StateCase> cases = {
      {"connecting", "SYN unanswered: listener's accept queue full", 0, FakeMode::NeverAccept},
      {"waiting for status line", "request read, no answer", 0, FakeMode::SilentAfterRequest},
      {"streaming", "20 MB/s, closed at the ready threshold", 20e6, std::nullopt},
      {"writer blocked on full buffer", "unlimited, reader stopped, 10 blocks", 0, std::nullopt},
      {"stalled after headers", "200 + 188 bytes, then silence", 0, FakeMode::StallAfterHeaders},
      {"reconnect wait", "200 + 64 packets, then a reset; next attempt in 60 s", 0,
       FakeMode::ResetAfterBytes, kSlowReconnect},
  };
  report.Section("Abort latency: CloseTuner call to return, ms (" +
                 std::to_string(context.plan.abort_tries) + " tries per state)");
  for (const StateCase& state : cases) {
    std::cout << "abort: " << state.name << std::endl;
    velkaro_sim::Options options;
    options.channels = {BenchChannel()};
    options.rate_bytes_per_second = state.rate;
    velkaro_sim::Server sim(options);
    if (!sim.Start()) continue;
    const int port = sim.port();
    DriverModule module(sim.base_url(), state.settings);
    DriverPtr driver = module.loaded() ? CreateDriver(module) : nullptr;
    if (!driver || !driver->OpenTuner()) continue;
    FakeStreamServer fake;
    if (state.fake) {
      // The channel list is read; the stream requests now meet the fake.
      sim.Stop();
      if (!fake.Start(port, *state.fake)) {
        std::cout << "abort: cannot take over port " << port << "\n";
        continue;
      }
    }
    std::vector<double> ms;
    // A SetChannel still waiting for the stream's answer when CloseTuner
    // came (a host tuning on one thread, closing on another): how soon after
    // CloseTuner began it returned.
    std::vector<double> tune_ms;
    int missed_state = 0;
    for (int i = 0; i < context.plan.abort_tries; ++i) {
      auto tune = std::async(std::launch::async, [&] {
        driver->SetChannel(0, 0);
        return std::chrono::steady_clock::now();
      });
      // SetChannel returns at once where the stream answers; before an
      // answer it waits, and the state shows on the server's side.
      if (!state.fake || *state.fake == FakeMode::StallAfterHeaders ||
          *state.fake == FakeMode::ResetAfterBytes) {
        tune.wait();
      }
      bool reached = false;
      if (!state.fake) {
        reached = state.rate > 0 ? driver->WaitTsStream(5000) == 0 : WaitForFullBuffer(*driver);
      } else if (*state.fake == FakeMode::NeverAccept) {
        reached = PollUntil([&] { return fake.SynSentClients() > 0; });
      } else if (*state.fake == FakeMode::ResetAfterBytes) {
        reached = ReachReconnectWait(*driver, fake, static_cast<std::size_t>(i) + 1);
      } else if (*state.fake == FakeMode::SilentAfterRequest) {
        reached = fake.WaitForRequests(static_cast<std::size_t>(i) + 1, 2000);
      } else {
        reached = fake.WaitForRequests(static_cast<std::size_t>(i) + 1, 2000) &&
                  PollUntil([&] { return driver->GetReadyCount() > 0; });
      }
      if (!reached) ++missed_state;
      const auto start = std::chrono::steady_clock::now();
      driver->CloseTuner();
      ms.push_back(SecondsSince(start) * 1000);
      const auto returned = tune.get();
      if (returned > start) {
        tune_ms.push_back(std::chrono::duration<double>(returned - start).count() * 1000);
      }
    }
    const Summary s = Summarize(ms);
    std::string how = state.how;
    if (missed_state > 0)
      how += "; state not reached in " + std::to_string(missed_state) + " tries";
    report.Add({state.name + " (" + how + "): p50", Fixed(s.median, 3),
                "p99 " + Fixed(s.p99, 3) + ", max " + Fixed(s.max, 3), "", "p99 ≤ 2 ms",
                Verdict(s.p99 <= 2.0)});
    if (!tune_ms.empty()) {
      const Summary t = Summarize(tune_ms);
      report.Add({state.name + ": the SetChannel waiting for its answer returns (" +
                      std::to_string(t.count) + " tries): p50",
                  Fixed(t.median, 3), "p99 " + Fixed(t.p99, 3) + ", max " + Fixed(t.max, 3), "",
                  "p99 ≤ 2 ms", Verdict(t.p99 <= 2.0)});
    }
    if (!state.fake && state.rate == 0) {
      std::vector<double> close_ms;
      std::vector<double> queued;
      for (int i = 0; i < context.plan.abort_tries; ++i) {
        if (const auto c = CloseWithUnreadQueue(port)) {
          close_ms.push_back(c->ms);
          queued.push_back(c->queued_bytes / 1e6);
        }
      }
      const Summary c = Summarize(close_ms);
      report.Add({"floor of the full buffer: close() of a plain socket that stopped reading (" +
                      Fixed(Summarize(queued).median, 1) + " MB queued in the kernel): p50",
                  Fixed(c.median, 3), "p99 " + Fixed(c.p99, 3) + ", max " + Fixed(c.max, 3), "", "",
                  ""});
    }
    fake.Stop();
    driver.reset();
  }
}

}  // namespace bench
