/*
 * Polls a driver's GetTsStream and feeds what arrives to a verifier, which judges the bytes; the
 * pulls themselves report only how the polling ended.
 */
#include "e2e/stream_pull.h"

#include <thread>

namespace test {

PullResult PullStream(IBonDriver2& driver, velkaro_sim::StreamVerifier& verifier,
                      std::uint64_t bytes, std::chrono::milliseconds limit, ReadForm form) {
  host_kit::StreamReader reader;
  return reader.Pull(driver, form, bytes, std::chrono::steady_clock::now() + limit,
                     [&](const BYTE* data, DWORD size) { verifier.Feed(data, size); });
}

SeamedPull PullSeamed(IBonDriver2& driver, velkaro_sim::SeamedStreamVerifier& verifier,
                      std::uint64_t bytes, std::chrono::milliseconds limit) {
  // The limit is checked between calls only, so a GetTsStream that blocks would overrun it.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The target is the verifier's running total: after a pull to 2 blocks, asking for 4 waits for
  // about 2 more.
  while (verifier.bytes() < bytes && std::chrono::steady_clock::now() < deadline) {
    BYTE* data = nullptr;
    DWORD size = 0, remain = 0;
    if (driver.GetTsStream(&data, &size, &remain) == FALSE) return {true};
    if (size > 0) verifier.Feed(data, size);
    if (size == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Running out of time also lands here, so callers check verifier.bytes() to tell it from
  // success.
  return {false};
}

RestartPull PullAcrossARestart(IBonDriver2& driver, velkaro_sim::SeamedStreamVerifier& verifier,
                               velkaro_sim::Server& sim, const std::string& host,
                               std::uint64_t restart_after, std::uint64_t bytes,
                               std::chrono::milliseconds down, std::chrono::milliseconds limit) {
  RestartPull result;
  // Read before Stop(), so that the restart can reuse the port the driver's URL names.
  const int port = sim.port();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (verifier.bytes() < bytes && std::chrono::steady_clock::now() < deadline) {
    BYTE* data = nullptr;
    DWORD size = 0, remain = 0;
    if (driver.GetTsStream(&data, &size, &remain) == FALSE) {
      result.failed = true;
      return result;
    }
    if (size > 0) verifier.Feed(data, size);
    // Runs on the polling thread: nothing is read while the server is down, and that time counts
    // against the limit.
    if (!result.restarted && verifier.bytes() >= restart_after) {
      sim.Stop();
      std::this_thread::sleep_for(down);
      result.came_back = sim.Start(host, port);
      result.restarted = true;
      if (!result.came_back) return result;
    }
    if (size == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return result;
}

}  // namespace test
